#include "helper/request_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/os_error.h"

namespace kestrune::helper {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads to the end of `fd`. `expected_size` only sizes the buffer up front; the limit
// holds whatever the descriptor delivers.
std::expected<std::string, std::string> read_bounded(int fd, std::size_t expected_size) {
  std::string data;
  data.reserve(std::min(expected_size, kMaxRequestBytes) + 1);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > kMaxRequestBytes - data.size()) {
        return std::unexpected(platform::os_error_text(EFBIG));
      }
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return std::unexpected(platform::last_os_error_text());
    }
  }
}

}  // namespace

std::expected<RequestFile, std::string> read_request_file(const char* path) {
  // O_NONBLOCK: opening a named pipe or a device must not wait for anything.
  const Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(platform::last_os_error_text());
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return std::unexpected(platform::last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(platform::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaxRequestBytes) {
    return std::unexpected(platform::os_error_text(EFBIG));
  }
  auto bytes = read_bounded(fd.get(), static_cast<std::size_t>(info.st_size));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return RequestFile{std::move(*bytes), info.st_dev, info.st_ino};
}

void delete_request_file(const char* path, const RequestFile& read) {
  const std::filesystem::path request(path);
  const std::filesystem::path name = request.filename();
  if (name.empty()) return;
  const std::filesystem::path parent = request.parent_path();
  std::optional<Descriptor> dir;
  int at = AT_FDCWD;
  if (!parent.empty()) {
    dir.emplace(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (dir->get() < 0) return;
    at = dir->get();
  }
  // Only a name of the very file that was read goes, whatever the path names by now.
  struct stat now {};
  if (fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev != read.device || now.st_ino != read.inode) return;
  unlinkat(at, name.c_str(), 0);
}

std::expected<std::string, std::string> read_request_stream(int fd) {
  struct stat info {};
  std::size_t expected_size = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected_size = static_cast<std::size_t>(info.st_size);
  }
  return read_bounded(fd, expected_size);
}

}  // namespace kestrune::helper
