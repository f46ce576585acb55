#include "platform/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::platform {
namespace {

constexpr std::string_view kNotRegular = "not a regular file";
// Links followed to reach the file that a replacement writes, as the kernel allows.
constexpr int kMaxLinkHops = 40;

// The path a replacement writes: `path` itself, or the end of the chain of links that
// starts there (the last one may lead to nothing yet).
std::expected<std::filesystem::path, int> final_target(std::filesystem::path path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= sizeof buffer) return std::unexpected(ENAMETOOLONG);
    std::filesystem::path next(std::string(buffer, static_cast<std::size_t>(length)));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int write_all(int fd, std::string_view bytes, std::size_t* written) {
  const std::size_t total = bytes.size();
  const auto done = [&](int error) {
    if (written != nullptr) *written = total - bytes.size();
    return error;
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return done(errno);
    }
    if (n == 0) return done(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return done(0);
}

std::expected<std::string, int> read_all(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return bytes;
    if (static_cast<std::size_t>(got) > limit - bytes.size()) return std::unexpected(EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t limit) {
  if (has_nul(path)) return std::unexpected(std::string(kNulInPath));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(last_os_error_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegular));
  const std::string too_large = fmt::format("file is larger than {} bytes", limit);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(too_large);
  auto bytes = read_all(fd.get(), limit);
  if (!bytes)
    return std::unexpected(bytes.error() == EFBIG ? too_large : os_error_text(bytes.error()));
  return std::move(*bytes);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t new_mode) {
  if (has_nul(path)) return std::unexpected(std::string(kNulInPath));
  auto target = final_target(path);
  if (!target) return std::unexpected(os_error_text(target.error()));
  mode_t mode = new_mode;
  struct stat info {};
  if (::lstat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegular));
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(last_os_error_text());
  }
  const std::filesystem::path dir = target->has_parent_path() ? target->parent_path() : ".";
  std::string temp = (dir / ("." + target->filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error_text());
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (const int error = write_all(fd.get(), bytes)) return fail(error);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int error = fd.close()) return fail(error);
  if (::rename(temp.c_str(), target->c_str()) != 0) return fail(errno);
  UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent) ::fsync(parent.get());
  return {};
}

}  // namespace kestrune::platform
