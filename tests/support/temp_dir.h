// A folder of a test's own, filled with real directories, files and links, and removed with
// everything in it at the end, even when the test left unreadable folders or directories
// locked against change inside it. A directory can be locked so that removing inside it
// fails.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::testing {

class TempDir {
 public:
  // A new folder under the system's temporary directory.
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // A new folder inside `parent`, for tests that need it on a given file system.
  explicit TempDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "kestrune-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder in " + parent.string() + ": " +
                               platform::os_error_text(errno));
    }
    path_ = pattern;
    // Others may pass through, for tests that drop privileges.
    ::chmod(path_.c_str(), 0755);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    for (const auto& dir : locked_) unlock(dir);
    std::error_code ec;
    ::chmod(path_.c_str(), 0755);
    // Unreadable folders left by a test must not keep the removal from working.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // A directory (parents created).
  std::filesystem::path dir(std::string_view relative) const {
    const auto p = path_ / relative;
    std::filesystem::create_directories(p);
    return p;
  }
  // A regular file of `size` bytes (parents created).
  std::filesystem::path file(std::string_view relative, std::size_t size = 0) const {
    return text(relative, std::string(size, 'x'));
  }
  // A regular file holding `content` (parents created).
  std::filesystem::path text(std::string_view relative, std::string_view content) const {
    const auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A symbolic link to `target` (parents created).
  std::filesystem::path link(std::string_view relative, const std::filesystem::path& target) const {
    const auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }

  // Makes `dir` unchangeable for this process: the immutable flag when running as root
  // (who ignores mode bits), a read-only mode otherwise. False when that is not possible
  // here; the directory is made changeable again before the folder is removed.
  bool lock(const std::filesystem::path& dir) {
    if (::geteuid() != 0) {
      if (::chmod(dir.c_str(), 0555) != 0) return false;
      locked_.push_back(dir);
      return true;
    }
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) return false;
    locked_.push_back(dir);
    return true;
  }

  // The failure text that removing inside a locked directory gives.
  static std::string lock_error() {
    return platform::os_error_text(::geteuid() == 0 ? EPERM : EACCES);
  }

 private:
  static void unlock(const std::filesystem::path& dir) {
    ::chmod(dir.c_str(), 0755);
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    }
  }

  std::filesystem::path path_;
  std::vector<std::filesystem::path> locked_;
};

// Skips the current test when `dir` cannot be locked here.
#define KESTRUNE_LOCK_OR_SKIP(temp, dir)                                               \
  if (!(temp).lock(dir)) {                                                             \
    GTEST_SKIP() << "cannot make a directory unchangeable here (no immutable flag as " \
                    "root, no read-only mode otherwise)";                              \
  }

}  // namespace kestrune::testing
