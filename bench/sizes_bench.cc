// Times the scan's sizing phase over the locations of a synthetic developer disk (made by
// kestrune_gen_tree) and, in the same run, `du -sb` and `gdu` over the same folders. Prints
// the median of several runs of each, the ratios, the peak memory of a process that only
// sizes the tree, and checks the byte total against `find -type f` summed lengths.
//
//   kestrune_sizes_bench <tree dir> [--runs N] [--threads N] [--cold]
//
// --cold drops the page cache before every timed run (root only), so each contender walks
// a disk that has to be read again, as on the first scan after a boot.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/fs/dir_walk.h"
#include "engine/sizes.h"
#include "platform/process.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of this process or of its waited-for children.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Timing {
  double wall = 0;  // median
  double cpu = 0;   // median
};

struct Contender {
  Contender(int w, std::function<void()> b) : who(w), body(std::move(b)) {}

  int who;  // RUSAGE_SELF for the sizing phase, RUSAGE_CHILDREN for the tools
  std::function<void()> body;
  std::vector<double> walls, cpus;

  void once() {
    const double cpu_start = cpu_seconds(who);
    const auto start = Clock::now();
    body();
    walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    cpus.push_back(cpu_seconds(who) - cpu_start);
  }
  Timing median() {
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
  }
};

// Writes back dirty pages and drops the page cache, dentries and inodes (root only).
bool drop_caches() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "3\n", 2) == 2;
  ::close(fd);
  return ok;
}

// Warm: one untimed run of each (so the cache is warm), then the timed runs taken in turn,
// so a change in the machine's load touches all contenders alike. Cold: the same turns,
// with the cache dropped before every timed run.
void measure_in_turn(int runs, bool cold, std::vector<Contender*> contenders) {
  if (!cold) {
    for (Contender* c : contenders) c->body();
  }
  for (int i = 0; i < runs; ++i) {
    for (Contender* c : contenders) {
      if (cold && !drop_caches()) {
        std::fprintf(stderr, "cannot drop the page cache (needs root)\n");
        std::exit(1);
      }
      c->once();
    }
  }
}

// Peak resident memory, in MiB, of a fresh process of this program that only sizes the
// locations once.
double peak_memory_of_sizing(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"/proc/self/exe", "--size-only"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string run_or_die(const std::vector<std::string>& argv) {
  const auto r = kestrune::platform::run_process(argv);
  if (!r) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), r.error().message.c_str());
    std::exit(1);
  }
  if (!r->success()) {
    std::fprintf(stderr, "%s failed (%s): %s\n", argv[0].c_str(), r->status_text().c_str(),
                 r->stderr_bytes.c_str());
    std::exit(1);
  }
  return r->stdout_bytes;
}

// Sum of the numbers that begin each line.
std::uint64_t sum_lines(const std::string& text) {
  std::uint64_t total = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string line = text.substr(pos, end - pos);
    if (!line.empty()) total += std::strtoull(line.c_str(), nullptr, 10);
    pos = end + 1;
  }
  return total;
}

void print_usage(std::FILE* to, const char* program) {
  std::fprintf(to, "usage: %s <tree dir> [--runs N] [--threads N] [--cold]\n", program);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    print_usage(stdout, argv[0]);
    return 0;
  }
  if (first == "--size-only") {
    std::vector<stdfs::path> locations(argv + 2, argv + argc);
    kestrune::engine::measure_paths(locations);
    return 0;
  }
  if (argc < 2 || first.starts_with('-')) {
    print_usage(stderr, argv[0]);
    return 2;
  }
  const stdfs::path root = argv[1];
  int runs = 5;
  int threads = 0;
  bool cold = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--cold") {
      cold = true;
    } else if ((flag == "--runs" || flag == "--threads") && i + 1 < argc) {
      (flag == "--runs" ? runs : threads) = std::max(1, std::atoi(argv[++i]));
    } else {
      print_usage(stderr, argv[0]);
      return 2;
    }
  }
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0) {
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
  }

  // The locations a scan of this disk finds: every project's node_modules, the cache and
  // the huge folders.
  // A folder that is missing or cannot be read adds nothing.
  std::vector<stdfs::path> locations;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(root / "projects", ec);
       !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    if (stdfs::is_directory(it->path() / "node_modules", ec))
      locations.push_back(it->path() / "node_modules");
  }
  std::sort(locations.begin(), locations.end());
  for (const char* name : {"cache", "huge-1", "huge-2", "huge-3"}) {
    if (stdfs::is_directory(root / name, ec)) locations.push_back(root / name);
  }
  if (locations.empty()) {
    std::fprintf(stderr, "%s holds no generated tree\n", root.c_str());
    return 1;
  }
  std::vector<std::string> paths;
  for (const auto& l : locations) paths.push_back(l.string());

  // The reference total: find -type f, lengths summed.
  std::vector<std::string> find_argv{"find"};
  find_argv.insert(find_argv.end(), paths.begin(), paths.end());
  for (const char* a : {"-type", "f", "-printf", "%s\n"}) find_argv.emplace_back(a);
  const std::uint64_t find_total = sum_lines(run_or_die(find_argv));

  std::uint64_t ours_total = 0;
  Contender sizing{RUSAGE_SELF, [&] {
                     const auto sizes = kestrune::engine::measure_paths(locations);
                     ours_total = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
                   }};

  std::vector<std::string> du_argv{"du", "-sb"};
  du_argv.insert(du_argv.end(), paths.begin(), paths.end());
  std::uint64_t du_total = 0;
  Contender du_run{RUSAGE_CHILDREN, [&] { du_total = sum_lines(run_or_die(du_argv)); }};

  // gdu takes one folder: it runs over the tree's root, which holds the same locations plus
  // the projects' few own files, so it has slightly more to do than the others.
  std::vector<std::string> gdu_argv{"gdu", "-n", "-p", "-s", "-a", "--no-prefix"};
  if (threads > 0) {
    gdu_argv.emplace_back("-m");
    gdu_argv.push_back(std::to_string(threads));
  }
  gdu_argv.push_back(root.string());
  Contender gdu_run{RUSAGE_CHILDREN, [&] { run_or_die(gdu_argv); }};

  measure_in_turn(runs, cold, {&sizing, &du_run, &gdu_run});
  const Timing ours = sizing.median();
  const Timing du = du_run.median();
  const Timing gdu = gdu_run.median();

  const double peak_mib = peak_memory_of_sizing(paths);
  fmt::print("locations: {}, cores: {}, thread limit: {}, runs: {} (median, {})\n",
             locations.size(), std::thread::hardware_concurrency(),
             threads > 0 ? std::to_string(threads) : std::string("none"), runs,
             cold ? "cold: page cache dropped before each run" : "warm cache");
  fmt::print("handle budget of one walk: {}\n", kestrune::engine::fs::handle_budget());
  fmt::print("peak memory of a process sizing the tree once: {:.1f} MiB\n", peak_mib);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  fmt::print("load average at the end: {:.2f} {:.2f} {:.2f}\n", load[0], load[1], load[2]);
  fmt::print("sizing phase  {:8.3f} s wall  {:8.3f} s cpu  total {} bytes\n", ours.wall, ours.cpu,
             ours_total);
  fmt::print("du -sb        {:8.3f} s wall  {:8.3f} s cpu  total {} bytes (with directories)\n",
             du.wall, du.cpu, du_total);
  fmt::print("gdu           {:8.3f} s wall  {:8.3f} s cpu  (over the tree's root)\n", gdu.wall,
             gdu.cpu);
  fmt::print("find -type f                                total {} bytes\n", find_total);
  fmt::print("ratio du/sizing  {:6.2f}x wall  {:6.2f}x cpu\n", du.wall / ours.wall,
             du.cpu / ours.cpu);
  fmt::print("ratio gdu/sizing {:6.2f}x wall  {:6.2f}x cpu\n", gdu.wall / ours.wall,
             gdu.cpu / ours.cpu);
  const bool equal = ours_total == find_total;
  fmt::print("totals {}\n", equal ? "equal" : "DIFFER");
  return equal ? 0 : 1;
}
