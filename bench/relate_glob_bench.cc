// Times the scan's grouping step (parent map and uncovered sizes) for one recursive root
// with many child locations, glob matching of a many-star pattern against a long name, and
// the compile and one match of patterns built to blow up a parser (100,000 unclosed braces,
// nesting levels, unclosed classes), each the median of 5 runs.
//
//   kestrune_relate_glob_bench [children]      (8000 by default)

#include <algorithm>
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
  // One root of 2^40 bytes with every child directly beneath it, so each child's parent should be
  // the root.
  std::vector<kestrune::engine::CacheLocation> locations;
  kestrune::engine::CacheLocation root;
  root.path = "/u/Library/Caches";
  root.size = std::uint64_t{1} << 40;
  locations.push_back(root);
  for (int i = 0; i < children; ++i) {
    kestrune::engine::CacheLocation child;
    child.path = fmt::format("/u/Library/Caches/com.example.app{}", i);
    child.size = 1000 + i;
    locations.push_back(child);
  }
  const std::vector<std::filesystem::path> roots = {root.path};

  const auto start = Clock::now();
  // map_time covers only the parent map; total_time also covers the uncovered sizes.
  const auto parent_map = kestrune::engine::build_parent_map(locations, roots);
  const double map_time = seconds_since(start);
  const auto other = kestrune::engine::uncovered_sizes(locations, roots, parent_map);
  const double total_time = seconds_since(start);
  fmt::print("{} children: parent map {:.4f} s, with uncovered sizes {:.4f} s ({} entries, {})\n",
             children, map_time, total_time, parent_map.size(), other.size());

  // The name has no 'b', so the pattern can never match and each star has to be retried along the
  // whole name.
  const std::string name(250, 'a');
  const auto glob_start = Clock::now();
  const kestrune::engine::fs::GlobPattern pattern("*a*a*a*a*b");
  const bool matched = pattern.matches(name);
  fmt::print("glob *a*a*a*a*b against 250 a: {:.6f} s ({})\n", seconds_since(glob_start),
             matched ? "matched" : "no match");

  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  constexpr std::size_t kN = 100'000;
  // Texts built to stress the parser: a run of unclosed braces, unclosed brace alternatives,
  // 100,000 levels of nesting and a run of unclosed classes.
  const std::pair<const char*, std::string> hostile[] = {
      {"100,000 x {", std::string(kN, '{')},
      {"100,000 x {a,", repeat("{a,", kN)},
      {"100,000 nested {...}", std::string(kN, '{') + "a" + std::string(kN, '}')},
      {"100,000 x [", std::string(kN, '[')},
  };
  for (const auto& [label, text] : hostile) {
    std::vector<double> compile, match;
    // Each run compiles the pattern again; after sorting, index 2 of the 5 times is the median.
    for (int run = 0; run < 5; ++run) {
      const auto t0 = Clock::now();
      const kestrune::engine::fs::GlobPattern p(text);
      compile.push_back(seconds_since(t0));
      const auto t1 = Clock::now();
      (void)p.matches("node_modules");
      match.push_back(seconds_since(t1));
    }
    std::sort(compile.begin(), compile.end());
    std::sort(match.begin(), match.end());
    fmt::print("glob {}: compile {:.4f} s, match {:.6f} s (medians of 5)\n", label, compile[2],
               match[2]);
  }
  // Status 0 only when the map has one entry per child and the glob did not match, so a wrong
  // result fails the run.
  return parent_map.size() == static_cast<std::size_t>(children) && !matched ? 0 : 1;
}
