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
constexpr std::size_t kTotalBytes = 16384;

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

std::vector<std::string> letters_after_stars() {
  std::vector<std::string> pieces;
  // Never a whole match of the project's names, so every star stays in play.
  for (char c = 'a'; c <= 'z'; ++c) pieces.push_back(std::string("*") + c + "Q");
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

  auto rules = kestrune::CacheRules::from_yaml_text(
      "version: 2\nproject_artifacts:\n  - pattern: node_modules\n    name: Node\n"
      "    risk: low\n    description: d\n");
  if (!rules) return 1;
  const kestrune::Scanner scanner(std::move(*rules), "darwin");
  const std::vector<std::filesystem::path> dirs = {project};

  struct List {
    std::string label;
    std::vector<std::string> patterns;
  };
  const std::vector<List> lists = {
      {"no patterns", {}},
      {"12 plain patterns",
       {"vendor*", "*.log", "build", "dist", ".cache", "tmp*", "target", "*.o", "[Bb]in",
        "coverage", "*~", "{out,obj}"}},
      {"4 x {*x,*x,...} of 4,094 bytes",
       std::vector<std::string>(kTotalBytes / kPatternBytes, alternatives({"*x"}, 4094))},
      {"64 x {*x,*x,...} of 256 bytes",
       std::vector<std::string>(kPatterns, alternatives({"*x"}, kTotalBytes / kPatterns))},
      {"4 x {*aQ,*bQ,...,*zQ,...} of 4,094 bytes",
       std::vector<std::string>(kTotalBytes / kPatternBytes,
                                alternatives(letters_after_stars(), 4094))},
      {"4 x *a*a*a... of 4,096 bytes", std::vector<std::string>(kTotalBytes / kPatternBytes,
                                                                [] {
                                                                  std::string p;
                                                                  while (p.size() + 2 <=
                                                                         kPatternBytes)
                                                                    p += "*a";
                                                                  return p;
                                                                }())},
      {"4 x *???... of 4,096 bytes",
       std::vector<std::string>(kTotalBytes / kPatternBytes, "*" + std::string(4095, '?'))},
  };

  fmt::print("{} folders, {} logical processors, medians of 5 runs\n", folders,
             std::thread::hardware_concurrency());
  double baseline = 0;
  for (const List& list : lists) {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      kestrune::ScanThrottle throttle(std::chrono::milliseconds(50), [](kestrune::ScanEvent) {});
      const auto start = Clock::now();
      (void)scanner.scan(dirs, 5, list.patterns, throttle);
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times[2];
    if (list.patterns.empty()) baseline = median;
    fmt::print("{:<40} {:8.4f} s  x{:.2f}\n", list.label, median, median / baseline);
  }
  std::filesystem::remove_all(root);
  return 0;
}
