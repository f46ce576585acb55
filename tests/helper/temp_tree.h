// A temporary folder of real files for removal tests, with a way to make a directory
// impossible to change so that removing inside it fails.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace kestrune::test_support {

class TempTree {
 public:
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrune-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    // Others may pass through, for tests that drop privileges.
    chmod(root_.c_str(), 0755);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    for (const auto& dir : locked_) unlock(dir);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& relative) const { return root_ / relative; }

  std::filesystem::path dir(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }

  // A regular file of `size` bytes; parent directories are created.
  std::filesystem::path file(const std::string& relative, std::size_t size) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }

  std::filesystem::path link(const std::string& relative,
                             const std::filesystem::path& target) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
  }

  // Makes `dir` unchangeable for this process: the immutable flag when running as root
  // (who ignores mode bits), a read-only mode otherwise. False when that is not possible
  // here; the flag is cleared again before the folder is removed.
  bool lock(const std::filesystem::path& dir) {
    if (geteuid() != 0) {
      if (chmod(dir.c_str(), 0555) != 0) return false;
      locked_.push_back(dir);
      return true;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    if (ok) locked_.push_back(dir);
    return ok;
  }

  // The failure text that removing inside a locked directory gives.
  static std::string lock_error() {
    return platform::os_error_text(geteuid() == 0 ? EPERM : EACCES);
  }

 private:
  static void unlock(const std::filesystem::path& dir) {
    chmod(dir.c_str(), 0755);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
  }

  std::filesystem::path root_;
  std::vector<std::filesystem::path> locked_;
};

// Skips the current test when `dir` cannot be locked here.
#define KESTRUNE_LOCK_OR_SKIP(tree, dir)                                               \
  if (!(tree).lock(dir)) {                                                             \
    GTEST_SKIP() << "cannot make a directory unchangeable here (no immutable flag as " \
                    "root, no read-only mode otherwise)";                              \
  }

}  // namespace kestrune::test_support
