#include "engine/sizes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/path_eq.h"
#include "base/utf8.h"
#include "engine/fs/dir_walk.h"
#include "engine/fs/safe_path.h"
#include "engine/fs/saturating.h"
#include "platform/long_path.h"
#include "platform/mount_id.h"
#include "platform/open_retry.h"
#include "platform/path_resolve.h"
#include "platform/thread_priority.h"

namespace kestrune::engine {
namespace {

// Threads of the size walk per logical processor. A walk over folders that are not in the
// page cache waits on the disk for most of its time, and the disk answers more requests at
// once than there are cores; on a warm cache the extra threads would only take turns, so
// they start to work only once a task is seen waiting more than it computes.
constexpr int kThreadsPerCore = 4;
// A task is waiting on the disk when, after at least this long, it has spent less than
// half of its time on a processor.
constexpr auto kWaitProbeAfter = std::chrono::milliseconds(2);

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// How many tasks of the walk run at once: one per core, until it is opened to all.
class Gate {
 public:
  explicit Gate(std::size_t allowed) : allowed_(allowed) {}
  void enter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ < allowed_; });
    ++running_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_one();
  }
  void open(std::size_t all) {
    if (opened_.exchange(true)) return;
    {
      std::lock_guard lock(mutex_);
      allowed_ = std::max(allowed_, all);
    }
    changed_.notify_all();
  }
  bool opened() const { return opened_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t allowed_;
  std::size_t running_ = 0;
  std::atomic<bool> opened_{false};
};
// Subdirectories are handed to other workers while fewer than this many tasks per thread
// wait in the queue.
constexpr int kQueuedPerThread = 2;
// Relative paths of handed-on subdirectories stay well below the system's path limit.
constexpr std::size_t kMaxSpillPath = 2048;

// The location's own path, of any length, opened as the system would resolve it.
int open_location_dir(const std::string& path) {
  return platform::open_any_length(path, O_RDONLY | O_DIRECTORY);
}

struct Job {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> pending{0};
  std::size_t index = 0;
  const std::string* path = nullptr;
  // The location's directory, so that a handed-on subdirectory is opened again below the
  // same one.
  dev_t dev = 0;
  ino_t ino = 0;
  bool identified = false;  // dev and ino are set
};

// Measures locations on the pool. Every location is one job; while the queue is short a
// job's subdirectories are handed to other workers, as paths relative to the location's
// directory: a task waiting in the queue holds no handle. Each worker's walk holds at most
// its share of the handle budget, whatever the depth of the tree.
class SizeWalk {
 public:
  SizeWalk(std::size_t count, const SizeDone& done, bool parallel)
      : jobs_(count), done_(done), parallel_(parallel) {
    for (std::size_t i = 0; i < count; ++i) jobs_[i].index = i;
    const std::size_t budget = fs::handle_budget();
    if (parallel_) {
      const std::size_t cores =
          static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
      threads_ = cores * kThreadsPerCore;
      // A caller that limited the pool below the core count keeps its limit.
      const std::size_t limit =
          tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
      if (limit < cores) threads_ = limit;
      threads_ = std::clamp<std::size_t>(threads_, 1, std::max<std::size_t>(1, budget / 2));
      gate_.emplace(std::min(cores, threads_));
    }
    per_worker_ = std::max<std::size_t>(2, budget / threads_);
    spawn_below_ = static_cast<int>(threads_) * kQueuedPerThread;
  }

  std::vector<std::uint64_t> run(const std::vector<const std::filesystem::path*>& paths,
                                 const std::vector<std::optional<std::uint64_t>>& fixed) {
    auto start_all = [&] {
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        Job& job = jobs_[i];
        job.pending.store(1, std::memory_order_relaxed);
        job.path = &paths[i]->native();
        if (fixed[i]) {
          job.bytes.store(*fixed[i], std::memory_order_relaxed);
          if (parallel_) {
            group_.run([this, &job] { finish(job); });
          } else {
            finish(job);
          }
          continue;
        }
        if (parallel_) {
          queued_.fetch_add(1, std::memory_order_relaxed);
          group_.run([this, &job] {
            queued_.fetch_sub(1, std::memory_order_relaxed);
            gated([&] { measure_root(job); });
          });
        } else {
          measure_root(job);
        }
      }
      if (parallel_) group_.wait();
    };
    if (parallel_) {
      // More workers than cores, for this walk only.
      std::optional<tbb::global_control> allow;
      if (threads_ >
          tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) {
        allow.emplace(tbb::global_control::max_allowed_parallelism, threads_);
      }
      tbb::task_arena arena(static_cast<int>(threads_));
      arena.execute(start_all);
    } else {
      start_all();
    }
    std::vector<std::uint64_t> sizes(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) sizes[i] = jobs_[i].bytes.load();
    return sizes;
  }

  // What each job measured, by position: the directory its walk began in, else what its
  // path named when the scan looked at it (a file, a folder it could not open).
  std::vector<std::optional<FileIdentity>> identities() const {
    std::vector<std::optional<FileIdentity>> out(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      if (jobs_[i].identified) {
        out[i] = FileIdentity{static_cast<std::uint64_t>(jobs_[i].dev),
                              static_cast<std::uint64_t>(jobs_[i].ino)};
      }
    }
    return out;
  }

 private:
  // Hands subdirectories of one task's walk to the pool while the queue is short.
  class Spill final : public fs::SpillHook {
   public:
    Spill(SizeWalk& walk, Job& job, std::string base)
        : walk_(walk),
          job_(job),
          base_(std::move(base)),
          started_(std::chrono::steady_clock::now()),
          started_cpu_(thread_cpu_time()) {}
    bool wanted() override {
      if (!walk_.gate_->opened() && (probes_++ & 15) == 0) probe_waiting();
      return walk_.queued_.load(std::memory_order_relaxed) < walk_.spawn_below_;
    }
    bool spill(std::string_view relative) override {
      std::string path = base_;
      if (!path.empty()) path.push_back('/');
      path.append(relative);
      if (path.size() >= kMaxSpillPath) return false;
      walk_.hand_on(job_, std::move(path));
      return true;
    }

   private:
    // Lets every thread work once this task turns out to wait on the disk.
    void probe_waiting() {
      const auto wall = std::chrono::steady_clock::now() - started_;
      if (wall < kWaitProbeAfter) return;
      if ((thread_cpu_time() - started_cpu_) * 2 < wall) walk_.gate_->open(walk_.threads_);
    }

    SizeWalk& walk_;
    Job& job_;
    std::string base_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::nanoseconds started_cpu_;
    unsigned probes_ = 0;
  };

  // Runs a task of the parallel walk when the gate lets it.
  template <class Body>
  void gated(Body body) {
    // The pool's threads do nothing but walks like this one.
    platform::mark_thread_as_background();
    gate_->enter();
    body();
    gate_->leave();
  }

  void finish(Job& job) {
    if (job.pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && done_) {
      done_(job.index, job.bytes.load(std::memory_order_acquire));
    }
  }

  std::uint64_t walk(Job& job, platform::UniqueFd dir, std::string base) {
    if (!parallel_) return fs::measure_dir(std::move(dir), per_worker_);
    Spill spill(*this, job, std::move(base));
    return fs::measure_dir(std::move(dir), per_worker_, &spill);
  }

  // The location's own path is followed when it is a link; nothing below it is.
  void measure_root(Job& job) {
    const std::string& path = *job.path;
    struct stat st {};
    std::uint64_t bytes = 0;
    if (platform::stat_any_length(path, &st, false) == 0) {
      bool is_dir = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) bytes = static_cast<std::uint64_t>(st.st_size);
      // What the path names: a link's target, as the removal resolves it.
      struct stat seen = st;
      bool looked = true;
      if (S_ISLNK(st.st_mode)) {
        looked = platform::stat_any_length(path, &seen, true) == 0;
        is_dir = looked && S_ISDIR(seen.st_mode);
      }
      if (looked) {
        job.dev = seen.st_dev;
        job.ino = seen.st_ino;
        job.identified = true;
      }
      if (is_dir) {
        platform::UniqueFd dir(open_location_dir(path));
        struct stat opened {};
        if (dir && ::fstat(dir.get(), &opened) == 0) {
          job.dev = opened.st_dev;
          job.ino = opened.st_ino;
          job.identified = true;
          bytes = fs::saturating_add(bytes, walk(job, std::move(dir), std::string()));
        }
      }
    }
    fs::saturating_add(job.bytes, bytes);
    finish(job);
  }

  // A subdirectory handed on: opened again below the location's directory, no link
  // followed, only when that directory is still the one the job started in.
  void measure_handed_on(Job& job, const std::string& relative) {
    std::uint64_t bytes = 0;
    platform::UniqueFd dir;
    {
      platform::UniqueFd root(open_location_dir(*job.path));
      struct stat st {};
      if (root && ::fstat(root.get(), &st) == 0 && st.st_dev == job.dev && st.st_ino == job.ino) {
        if (auto opened = platform::open_dir_no_links(root.get(), relative, O_RDONLY)) {
          dir = std::move(*opened);
        }
      }
    }
    if (dir) bytes = walk(job, std::move(dir), relative);
    fs::saturating_add(job.bytes, bytes);
    finish(job);
  }

  void hand_on(Job& job, std::string relative) {
    job.pending.fetch_add(1, std::memory_order_relaxed);
    queued_.fetch_add(1, std::memory_order_relaxed);
    group_.run([this, &job, relative = std::move(relative)] {
      queued_.fetch_sub(1, std::memory_order_relaxed);
      gated([&] { measure_handed_on(job, relative); });
    });
  }

  std::vector<Job> jobs_;
  const SizeDone& done_;
  bool parallel_;
  std::size_t threads_ = 1;
  std::size_t per_worker_ = 2;
  int spawn_below_ = 2;
  std::atomic<int> queued_{0};
  std::optional<Gate> gate_;
  tbb::task_group group_;
};

// Paths compared component by component, as one text ("/r/" and "/r/./" give "/r").
std::string path_key(const std::filesystem::path& path) {
  std::string key;
  for (const std::string_view part : base::path_components(path)) {
    if (!key.empty() && key.back() != '/') key.push_back('/');
    key.append(part);
  }
  return key;
}

// The keys of the directories that hold `key`, nearest first ("/r/a/x" gives "/r/a",
// "/r", "/").
std::vector<std::string_view> ancestor_keys(std::string_view key) {
  std::vector<std::string_view> out;
  while (!key.empty()) {
    const auto slash = key.rfind('/');
    if (slash == std::string_view::npos) break;
    if (slash == 0) {
      if (key.size() > 1) out.push_back(key.substr(0, 1));
      break;
    }
    key = key.substr(0, slash);
    out.push_back(key);
  }
  return out;
}

// True when the walk that measured `root` reached `child`: every component from the
// root down, the last included, on the root's own mount and none a link. Only then does
// the root's size hold the child's bytes.
bool reached_by_walk(const std::filesystem::path& child, const std::filesystem::path& root) {
  const auto root_parts = base::path_components(root);
  const auto child_parts = base::path_components(child);
  if (child_parts.size() <= root_parts.size()) return false;
  platform::UniqueFd dir(open_location_dir(root.native()));
  if (!dir) return false;
  const auto mount = platform::mount_id(dir.get(), "");
  if (!mount) return false;
  for (std::size_t i = root_parts.size(); i < child_parts.size(); ++i) {
    const std::string name(child_parts[i]);
    if (name == "..") return false;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
      return false;
    }
    if (platform::mount_id(dir.get(), name.c_str()) != mount) return false;
    if (i + 1 == child_parts.size()) break;
    auto next = fs::open_entry_dir(dir.get(), name, false);
    if (!next) return false;
    dir = std::move(*next);
  }
  return true;
}

}  // namespace

std::vector<std::uint64_t> measure_locations(const std::vector<CacheLocation>& locations,
                                             const SizeDone& done,
                                             std::vector<std::optional<FileIdentity>>* identities) {
  std::vector<const std::filesystem::path*> paths;
  std::vector<std::optional<std::uint64_t>> fixed;
  paths.reserve(locations.size());
  fixed.reserve(locations.size());
  for (const CacheLocation& loc : locations) {
    paths.push_back(&loc.path);
    fixed.push_back(loc.managed_strategy ? std::optional<std::uint64_t>(loc.size) : std::nullopt);
  }
  SizeWalk walk(locations.size(), done, true);
  auto sizes = walk.run(paths, fixed);
  if (identities != nullptr) *identities = walk.identities();
  return sizes;
}

std::vector<std::uint64_t> measure_paths(const std::vector<std::filesystem::path>& paths,
                                         const SizeDone& done) {
  std::vector<const std::filesystem::path*> ptrs;
  for (const auto& p : paths) ptrs.push_back(&p);
  return SizeWalk(paths.size(), done, true)
      .run(ptrs, std::vector<std::optional<std::uint64_t>>(paths.size()));
}

std::map<std::filesystem::path, std::filesystem::path> build_parent_map(
    const std::vector<CacheLocation>& locations,
    const std::vector<std::filesystem::path>& recursive_roots) {
  // Each root's first position in the list, by key.
  std::unordered_map<std::string, std::size_t> root_index;
  for (std::size_t i = 0; i < recursive_roots.size(); ++i) {
    root_index.try_emplace(path_key(recursive_roots[i]), i);
  }
  std::map<std::filesystem::path, std::filesystem::path> parent_map;
  // One entry per child path as compared component-wise; the first spelling is the key.
  std::unordered_map<std::string, std::filesystem::path> keys;
  for (const CacheLocation& loc : locations) {
    std::string key = path_key(loc.path);
    if (root_index.contains(key)) continue;
    // The root that comes first in the list among those holding the location.
    std::size_t best = recursive_roots.size();
    for (const std::string_view ancestor : ancestor_keys(key)) {
      const auto it = root_index.find(std::string(ancestor));
      if (it != root_index.end()) best = std::min(best, it->second);
    }
    if (best == recursive_roots.size()) continue;
    const auto [it, inserted] = keys.try_emplace(std::move(key), loc.path);
    parent_map[it->second] = recursive_roots[best];
  }
  return parent_map;
}

std::map<std::filesystem::path, std::uint64_t> uncovered_sizes(
    const std::vector<CacheLocation>& locations,
    const std::vector<std::filesystem::path>& recursive_roots,
    const std::map<std::filesystem::path, std::filesystem::path>& parent_map,
    const CountedIn& counted) {
  // The size of the first location with each key.
  std::unordered_map<std::string, std::uint64_t> size_by_key;
  for (const CacheLocation& loc : locations) size_by_key.try_emplace(path_key(loc.path), loc.size);
  auto size_of = [&](const std::string& key) -> std::uint64_t {
    const auto it = size_by_key.find(key);
    return it == size_by_key.end() ? 0 : it->second;
  };
  std::unordered_map<std::string, std::uint64_t> covered_by_root;
  for (const auto& [child, root] : parent_map) {
    if (counted && !counted(child, root)) continue;
    std::uint64_t& covered = covered_by_root[path_key(root)];
    covered = fs::saturating_add(covered, size_of(path_key(child)));
  }
  std::map<std::filesystem::path, std::uint64_t> out;
  std::unordered_map<std::string, std::filesystem::path> keys;
  for (const std::filesystem::path& root : recursive_roots) {
    std::string key = path_key(root);
    const std::uint64_t root_size = size_of(key);
    const auto covered_it = covered_by_root.find(key);
    const std::uint64_t covered = covered_it == covered_by_root.end() ? 0 : covered_it->second;
    if (covered < root_size) {
      const auto [it, inserted] = keys.try_emplace(std::move(key), root);
      out[it->second] = root_size - covered;
    }
  }
  return out;
}

void measure_and_relate(std::vector<CacheLocation>& locations,
                        const std::vector<std::filesystem::path>& recursive_roots,
                        ScanThrottle& throttle, ScanResult& result) {
  const SizeDone report = [&](std::size_t index, std::uint64_t size) {
    const CacheLocation& loc = locations[index];
    throttle.emit(scan_event::SizeCalculated{
        loc.managed_strategy ? loc.path.native() : base::lossy_text(loc.path), size});
  };
  const std::vector<std::uint64_t> sizes = measure_locations(locations, report, &result.identities);
  for (std::size_t i = 0; i < locations.size(); ++i) locations[i].size = sizes[i];
  result.parent_map = build_parent_map(locations, recursive_roots);
  result.other_sizes =
      uncovered_sizes(locations, recursive_roots, result.parent_map, &reached_by_walk);
}

}  // namespace kestrune::engine
