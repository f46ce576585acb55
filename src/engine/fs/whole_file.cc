/*
 * Reads the whole content of a regular file into a string through open, fstat and read. On failure
 * it returns a text instead: a NUL in the path, the OS error text for a failed call, or a refusal
 * of anything that is not a regular file. After a successful open, the descriptor is closed on
 * every way out.
 */
#include "engine/fs/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kestrune::fs {

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
  if (has_nul(file)) return std::unexpected(std::string(kNulInPath));
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; the S_ISREG check below then turns
  // such files away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::last_os_error_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // errno is saved first because close may change it.
    const int error = errno;
    ::close(fd);
    return std::unexpected(platform::os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return std::unexpected(platform::os_error_text(EISDIR));
    return std::unexpected(std::string("not a regular file"));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(platform::os_error_text(error));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace kestrune::fs
