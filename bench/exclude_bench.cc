// Times a scan of a synthetic project of many folders without exclude patterns and with
// lists at the scan command's limits, among them patterns built to make matching dear
// (thousands of stars and alternatives), and prints each median of 5 runs with its factor
// over the scan without patterns.
//
//   kestrune_exclude_bench [folders]      (20000 by default)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/rules.h"
#include "engine/scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

// The scan command's limits on an exclude list.
constexpr std::size_t kPatterns = 64;
constexpr std::size_t kPatternBytes = 4096;
constexpr std::size_t kTotalBytes = 4096;

// "{" + `piece` "," ... + "}" within `bytes`.
std::string alternatives(const std::vector<std::string>& pieces, std::size_t bytes) {
  std::string out = "{";
  for (std::size_t i = 0;; ++i) {
    const std::string& piece = pieces[i % pieces.size()];
    if (out.size() + piece.size() + 2 > bytes) break;
    if (i != 0) out.push_back(',');
    out += piece;
  }
  return out + "}";
}

// "*" and a letter or digit, then `tail`, for each letter and digit. A tail ending in "Q"
// is never a whole match of the project's names, so every star stays in play.
std::vector<std::string> after_stars(const std::string& tail) {
  std::vector<std::string> pieces;
  for (char c = 'a'; c <= 'z'; ++c) pieces.push_back(std::string("*") + c + tail);
  for (char c = '0'; c <= '9'; ++c) pieces.push_back(std::string("*") + c + tail);
  return pieces;
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  char dir_template[] = "/tmp/kestrune-exclude-bench.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::filesystem::path root = dir_template;
  const std::filesystem::path project = root / "project";
  for (int i = 0; i < folders; ++i) {
    const auto folder = project / fmt::format("pkg{}", i / 100) / fmt::format("module_{}", i);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "index.js") << "x";
  }

  auto rules = kestrune::engine::CacheRules::from_yaml_text(
      "version: 2\nproject_artifacts:\n  - pattern: node_modules\n    name: Node\n"
      "    risk: low\n    description: d\n");
  if (!rules) return 1;
  const kestrune::engine::Scanner scanner(std::move(*rules), "darwin");
  const std::vector<std::filesystem::path> dirs = {project};

  struct List {
    std::string label;
    std::vector<std::string> patterns;
  };
  // Lists at the limits: as many patterns of the longest kind as the total allows.
  const std::size_t longest = std::min(kPatternBytes, kTotalBytes);
  const std::size_t of_longest = kTotalBytes / longest;
  std::string stars;
  while (stars.size() + 2 <= longest) stars += "*a";
  const std::vector<List> lists = {
      {"no patterns", {}},
      {"plain patterns",
       {"vendor*", "*.log", "build", "dist", ".cache", "tmp*", "target", "*.o", "[Bb]in",
        "coverage", "*~", "{out,obj}"}},
      {"{*x,*x,...}", std::vector<std::string>(of_longest, alternatives({"*x"}, longest - 2))},
      {"{*x,*x,...}, most patterns",
       std::vector<std::string>(kPatterns, alternatives({"*x"}, kTotalBytes / kPatterns))},
      {"{*aQ,*bQ,...,*zQ,...}",
       std::vector<std::string>(of_longest, alternatives(after_stars("Q"), longest - 2))},
      {"*a*a*a...", std::vector<std::string>(of_longest, stars)},
      // Each position of a name leads to a set of states of its own: the sets kept from
      // earlier names help least.
      {"{*a??????Q,*b??????Q,...}",
       std::vector<std::string>(of_longest, alternatives(after_stars("??????Q"), longest - 2))},
      {"*???...", std::vector<std::string>(of_longest, "*" + std::string(longest - 1, '?'))},
  };

  fmt::print("{} folders, {} logical processors, medians of 5 runs\n", folders,
             std::thread::hardware_concurrency());
  double baseline = 0;
  for (const List& list : lists) {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      kestrune::engine::ScanThrottle throttle(std::chrono::milliseconds(50),
                                              [](kestrune::engine::ScanEvent) {});
      const auto start = Clock::now();
      (void)scanner.scan(dirs, 5, list.patterns, throttle);
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times[2];
    if (list.patterns.empty()) baseline = median;
    std::size_t bytes = 0;
    for (const std::string& p : list.patterns) bytes += p.size();
    fmt::print("{:<28} {:3} patterns {:6} bytes {:8.4f} s  x{:.2f}\n", list.label,
               list.patterns.size(), bytes, median, median / baseline);
  }
  std::filesystem::remove_all(root);
  return 0;
}
