// Times the scan's grouping step (parent map and uncovered sizes) for one recursive root
// with many child locations, and glob matching of a many-star pattern against a long name.
//
//   kestrune_relate_glob_bench [children]      (8000 by default)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/fs/glob.h"
#include "engine/sizes.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int children = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8000;
  std::vector<kestrune::CacheLocation> locations;
  kestrune::CacheLocation root;
  root.path = "/u/Library/Caches";
  root.size = std::uint64_t{1} << 40;
  locations.push_back(root);
  for (int i = 0; i < children; ++i) {
    kestrune::CacheLocation child;
    child.path = fmt::format("/u/Library/Caches/com.example.app{}", i);
    child.size = 1000 + i;
    locations.push_back(child);
  }
  const std::vector<std::filesystem::path> roots = {root.path};

  const auto start = Clock::now();
  const auto parent_map = kestrune::build_parent_map(locations, roots);
  const double map_time = seconds_since(start);
  const auto other = kestrune::uncovered_sizes(locations, roots, parent_map);
  const double total_time = seconds_since(start);
  fmt::print("{} children: parent map {:.4f} s, with uncovered sizes {:.4f} s ({} entries, {})\n",
             children, map_time, total_time, parent_map.size(), other.size());

  const std::string name(250, 'a');
  const auto glob_start = Clock::now();
  const kestrune::fs::GlobPattern pattern("*a*a*a*a*b");
  const bool matched = pattern.matches(name);
  fmt::print("glob *a*a*a*a*b against 250 a: {:.6f} s ({})\n", seconds_since(glob_start),
             matched ? "matched" : "no match");
  return parent_map.size() == static_cast<std::size_t>(children) && !matched ? 0 : 1;
}
