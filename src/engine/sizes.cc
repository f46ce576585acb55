#include "engine/sizes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/fs/path_eq.h"
#include "engine/fs/utf8.h"
#include "engine/fs/walker.h"

namespace kestrune {
namespace {

constexpr std::size_t kListingBuffer = 64 * 1024;
// Directory handles one worker keeps open while it descends inline; the subdirectories of
// deeper directories are handed on as tasks of their own, so the handles in use stay bounded.
constexpr int kMaxInlineDepth = 24;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Job {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> pending{0};
  std::size_t index = 0;
};

// An open directory shared by the tasks that still have to open a subdirectory of it.
struct DirHandle {
  explicit DirHandle(int f) : fd(f) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() { ::close(fd); }
  int fd;
};

// Measures locations on the pool. Every location is one job; a job's directories may run
// as separate tasks, and the worker that ends a job's last task reports it. A directory
// is read once (getdents64), each regular file costs one fstatat, and subdirectories are
// opened relative to their parent's handle, never following a link.
class SizeWalk {
 public:
  SizeWalk(std::size_t count, const SizeDone& done, bool parallel)
      : jobs_(count), done_(done), parallel_(parallel) {
    for (std::size_t i = 0; i < count; ++i) jobs_[i].index = i;
    const int threads = parallel ? tbb::this_task_arena::max_concurrency() : 1;
    spawn_below_ = 2 * (threads > 0 ? threads : 1);
  }

  std::vector<std::uint64_t> run(const std::vector<const std::filesystem::path*>& paths,
                                 const std::vector<std::optional<std::uint64_t>>& fixed) {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      Job& job = jobs_[i];
      job.pending.store(1, std::memory_order_relaxed);
      if (fixed[i]) {
        job.bytes.store(*fixed[i], std::memory_order_relaxed);
        if (parallel_) {
          group_.run([this, &job] { finish(job); });
        } else {
          finish(job);
        }
        continue;
      }
      const std::string* path = &paths[i]->native();
      if (parallel_) {
        queued_.fetch_add(1, std::memory_order_relaxed);
        group_.run([this, &job, path] {
          queued_.fetch_sub(1, std::memory_order_relaxed);
          measure_root(job, *path);
        });
      } else {
        measure_root(job, *path);
        drain_deferred();
      }
    }
    if (parallel_) group_.wait();
    std::vector<std::uint64_t> sizes(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) sizes[i] = jobs_[i].bytes.load();
    return sizes;
  }

 private:
  struct Deferred {
    Job* job;
    std::shared_ptr<DirHandle> parent;
    std::string name;
  };

  void finish(Job& job) {
    if (job.pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && done_) {
      done_(job.index, job.bytes.load(std::memory_order_acquire));
    }
  }

  // The location's own path is followed when it is a link; nothing below it is.
  void measure_root(Job& job, const std::string& path) {
    struct stat st {};
    std::uint64_t bytes = 0;
    if (::lstat(path.c_str(), &st) == 0) {
      bool walk = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) bytes = static_cast<std::uint64_t>(st.st_size);
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        walk = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      }
      if (walk) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) bytes += walk_dir(job, fd, 0);
      }
    }
    job.bytes.fetch_add(bytes, std::memory_order_relaxed);
    finish(job);
  }

  // A subdirectory handed to another task (or, walking sequentially, to later).
  void measure_deferred(Job& job, const std::shared_ptr<DirHandle>& parent,
                        const std::string& name) {
    std::uint64_t bytes = 0;
    const int fd = ::openat(parent->fd, name.c_str(), kDirFlags);
    if (fd >= 0) bytes = walk_dir(job, fd, 0);
    job.bytes.fetch_add(bytes, std::memory_order_relaxed);
    finish(job);
  }

  void defer(Job& job, const std::shared_ptr<DirHandle>& parent, std::string name) {
    job.pending.fetch_add(1, std::memory_order_relaxed);
    if (!parallel_) {
      deferred_.push_back({&job, parent, std::move(name)});
      return;
    }
    queued_.fetch_add(1, std::memory_order_relaxed);
    group_.run([this, &job, parent, name = std::move(name)] {
      queued_.fetch_sub(1, std::memory_order_relaxed);
      measure_deferred(job, parent, name);
    });
  }

  void drain_deferred() {
    while (!deferred_.empty()) {
      Deferred d = std::move(deferred_.back());
      deferred_.pop_back();
      measure_deferred(*d.job, d.parent, d.name);
    }
  }

  // Sums the regular files below the open directory `fd`, which it closes (or hands to the
  // tasks of its subdirectories, the last of which closes it).
  std::uint64_t walk_dir(Job& job, int fd, int depth) {
    std::uint64_t bytes = 0;
    std::vector<std::string> subdirs;
    {
      thread_local std::unique_ptr<char[]> buffer(new char[kListingBuffer]);
      fs::DirentReader reader(fd, buffer.get(), kListingBuffer);
      while (auto entry = reader.next()) {
        const unsigned char type = entry->type;
        if (type == DT_DIR) {
          subdirs.emplace_back(entry->name);
          continue;
        }
        if (type != DT_REG && type != DT_UNKNOWN) continue;  // links and special files
        struct stat st {};
        if (::fstatat(fd, entry->name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
          bytes += static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && type == DT_UNKNOWN) {
          subdirs.emplace_back(entry->name);
        }
      }
    }
    std::shared_ptr<DirHandle> shared;  // made once a subdirectory is handed on
    const bool deep = depth + 1 >= kMaxInlineDepth;
    for (std::string& name : subdirs) {
      if (deep || (parallel_ && queued_.load(std::memory_order_relaxed) < spawn_below_)) {
        if (!shared) shared = std::make_shared<DirHandle>(fd);
        defer(job, shared, std::move(name));
        continue;
      }
      const int child = ::openat(fd, name.c_str(), kDirFlags);
      if (child >= 0) bytes += walk_dir(job, child, depth + 1);
    }
    if (!shared) ::close(fd);
    return bytes;
  }

  std::vector<Job> jobs_;
  const SizeDone& done_;
  bool parallel_;
  int spawn_below_ = 2;
  std::atomic<int> queued_{0};
  std::vector<Deferred> deferred_;
  tbb::task_group group_;
};

// Paths compared component by component, as one text ("/r/" and "/r/./" give "/r").
std::string path_key(const std::filesystem::path& path) {
  std::string key;
  for (const std::string_view part : fs::path_components(path)) {
    if (!key.empty() && key.back() != '/') key.push_back('/');
    key.append(part);
  }
  return key;
}

}  // namespace

std::uint64_t measure_tree(const std::filesystem::path& path) {
  const std::vector<const std::filesystem::path*> paths{&path};
  const SizeDone none;
  return SizeWalk(1, none, false).run(paths, {std::nullopt})[0];
}

std::vector<std::uint64_t> measure_locations(const std::vector<CacheLocation>& locations,
                                             const SizeDone& done) {
  std::vector<const std::filesystem::path*> paths;
  std::vector<std::optional<std::uint64_t>> fixed;
  paths.reserve(locations.size());
  fixed.reserve(locations.size());
  for (const CacheLocation& loc : locations) {
    paths.push_back(&loc.path);
    fixed.push_back(loc.managed_strategy ? std::optional<std::uint64_t>(loc.size) : std::nullopt);
  }
  return SizeWalk(locations.size(), done, true).run(paths, fixed);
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
  std::map<std::filesystem::path, std::filesystem::path> parent_map;
  // One entry per child path as compared component-wise; the first spelling is the key.
  std::unordered_map<std::string, std::filesystem::path> keys;
  for (const CacheLocation& loc : locations) {
    const bool is_root = std::any_of(
        recursive_roots.begin(), recursive_roots.end(),
        [&](const std::filesystem::path& root) { return fs::paths_equal(loc.path, root); });
    if (is_root) continue;
    for (const std::filesystem::path& root : recursive_roots) {
      if (!fs::path_inside(loc.path, root) || fs::paths_equal(loc.path, root)) continue;
      const auto [it, inserted] = keys.try_emplace(path_key(loc.path), loc.path);
      parent_map[it->second] = root;
      break;
    }
  }
  return parent_map;
}

std::map<std::filesystem::path, std::uint64_t> uncovered_sizes(
    const std::vector<CacheLocation>& locations,
    const std::vector<std::filesystem::path>& recursive_roots,
    const std::map<std::filesystem::path, std::filesystem::path>& parent_map) {
  auto size_of = [&](const std::filesystem::path& path) -> std::uint64_t {
    for (const CacheLocation& loc : locations) {
      if (fs::paths_equal(loc.path, path)) return loc.size;
    }
    return 0;
  };
  std::map<std::filesystem::path, std::uint64_t> out;
  std::unordered_map<std::string, std::filesystem::path> keys;
  for (const std::filesystem::path& root : recursive_roots) {
    const std::uint64_t root_size = size_of(root);
    std::uint64_t covered = 0;
    for (const auto& [child, parent] : parent_map) {
      if (fs::paths_equal(parent, root)) covered += size_of(child);
    }
    if (covered < root_size) {
      const auto [it, inserted] = keys.try_emplace(path_key(root), root);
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
        loc.managed_strategy ? loc.path.native() : fs::lossy_text(loc.path), size});
  };
  const std::vector<std::uint64_t> sizes = measure_locations(locations, report);
  for (std::size_t i = 0; i < locations.size(); ++i) locations[i].size = sizes[i];
  result.parent_map = build_parent_map(locations, recursive_roots);
  result.other_sizes = uncovered_sizes(locations, recursive_roots, result.parent_map);
}

}  // namespace kestrune
