// A throw-away file system for tests that remove things as root: a forked child enters a
// private mount namespace, mounts a fresh tmpfs on a new folder and makes every other
// mount read-only, so nothing the test does can reach the machine's own files, and every
// mount it makes goes with the child. Also a swapper that runs as an unprivileged account
// in its own process.
#pragma once

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// What a sandboxed body answers when the system gives it no namespace or mount.
inline constexpr const char* kNoSandbox = "no sandbox here";

// A mount point as /proc/self/mountinfo writes it, its escapes (\040 for a blank) undone.
inline std::string unescaped_mount_point(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Makes every mount of this mount namespace read-only except `keep`: each is bind-remounted
// with MS_RDONLY, keeping its own nosuid, nodev, noexec and atime flags. False when one of
// them cannot be.
inline bool other_mounts_read_only(const std::filesystem::path& keep) {
  std::ifstream info("/proc/self/mountinfo");
  if (!info) return false;
  struct Mount {
    std::string point;
    unsigned long flags;
  };
  std::vector<Mount> mounts;
  for (std::string line; std::getline(info, line);) {
    // id parent major:minor root mount-point options ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) return false;
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    std::istringstream each(options);
    for (std::string option; std::getline(each, option, ',');) {
      if (option == "nosuid") flags |= MS_NOSUID;
      if (option == "nodev") flags |= MS_NODEV;
      if (option == "noexec") flags |= MS_NOEXEC;
      if (option == "noatime") flags |= MS_NOATIME;
      if (option == "nodiratime") flags |= MS_NODIRATIME;
      if (option == "relatime") flags |= MS_RELATIME;
    }
    mounts.push_back({unescaped_mount_point(point), flags});
  }
  for (const Mount& m : mounts) {
    if (std::filesystem::path(m.point) == keep) continue;
    if (::mount(nullptr, m.point.c_str(), nullptr, m.flags, nullptr) != 0) return false;
  }
  return true;
}

// Runs `body` with the sandbox's folder (a tmpfs mounted with `options`) in a forked child
// inside a private mount namespace where every other mount is read-only; answers what
// `body` answered, or kNoSandbox. The folder is made and removed by the calling process,
// outside the namespace.
inline ChildRun in_sandbox(const std::function<std::string(const std::filesystem::path&)>& body,
                           const char* options = "size=64m,mode=0755") {
  std::optional<TempDir> mount_point;
  try {
    mount_point.emplace();
  } catch (const std::exception&) {
    return ChildRun{0, kNoSandbox};
  }
  const std::filesystem::path folder = mount_point->path();
  return run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return kNoSandbox;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoSandbox;
    if (::mount("kestrune-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      return kNoSandbox;
    }
    if (!other_mounts_read_only(folder)) return kNoSandbox;
    // An exception must not escape into the rest of the test program in the child.
    std::string out;
    try {
      out = body(folder);
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    ::umount2(folder.c_str(), MNT_DETACH);
    return out;
  });
}

// Mounts a small tmpfs on `dir`; false when that fails.
inline bool mount_tmpfs(const std::filesystem::path& dir) {
  return ::mount("kestrune-inner", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
}

// Bind-mounts `from` on `to`; false when that fails.
inline bool bind_mount(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A process running as `uid` that keeps exchanging the entries `a` and `b` with
// renameat2(RENAME_EXCHANGE) until it is paused or ended; the caller (root) can pause it
// to look at the disk and let it go on afterwards.
class ProcessSwapper {
 public:
  ProcessSwapper(std::filesystem::path a, std::filesystem::path b, uid_t uid = 65534)
      : a_(std::move(a)), b_(std::move(b)), uid_(uid) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    swaps_ = new (shared) std::atomic<long>(0);
  }
  ~ProcessSwapper() {
    end();
    ::munmap(swaps_, sizeof(std::atomic<long>));
  }
  ProcessSwapper(const ProcessSwapper&) = delete;
  ProcessSwapper& operator=(const ProcessSwapper&) = delete;

  // Starts the swapping, or lets a paused swapper go on.
  bool go() {
    if (pid_ > 0) return ::kill(pid_, SIGCONT) == 0;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (::setgid(uid_) != 0 || ::setuid(uid_) != 0) ::_exit(2);
      for (;;) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
          swaps_->fetch_add(1, std::memory_order_relaxed);
      }
    }
    return true;
  }

  // Stops the swapper between two exchanges (each exchange is atomic).
  void pause() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
  }

  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  long swaps() const { return swaps_->load(); }

 private:
  std::filesystem::path a_, b_;
  uid_t uid_;
  pid_t pid_ = -1;
  std::atomic<long>* swaps_ = nullptr;
};

}  // namespace kestrune::testing
