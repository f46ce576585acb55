#include "platform/long_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/file_io.h"
#include "platform/open_retry.h"
#include "platform/unique_fd.h"

namespace kestrune::platform {
namespace {

constexpr int kPieceFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens every piece of `path` but the last, each below PATH_MAX, relative to the one
// before; `base` receives the handle (AT_FDCWD for a short path) and `rest` the last
// piece. False with errno set on failure.
bool open_prefix(std::string_view path, platform::UniqueFd& base, std::string& rest) {
  if (platform::has_nul(path)) {
    errno = EINVAL;
    return false;
  }
  std::size_t from = 0;
  while (path.size() - from >= PATH_MAX) {
    // The last separator that keeps the piece below the limit.
    const std::size_t cut = path.rfind('/', from + PATH_MAX - 2);
    if (cut == std::string_view::npos || cut < from) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string piece(path.substr(from, cut - from));
    if (piece.empty()) piece = "/";  // the root of an absolute path
    const int dir = base ? base.get() : AT_FDCWD;
    const int fd = open_retrying([&] { return ::openat(dir, piece.c_str(), kPieceFlags); });
    if (fd < 0) return false;
    base = platform::UniqueFd(fd);
    from = cut + 1;
  }
  rest.assign(path.substr(from));
  if (rest.empty() && from > 0) rest = ".";  // the path ended in a separator at a cut
  return true;
}

}  // namespace

int open_any_length(std::string_view path, int flags) {
  platform::UniqueFd base;
  std::string rest;
  if (!open_prefix(path, base, rest)) return -1;
  const int dir = base ? base.get() : AT_FDCWD;
  return open_retrying([&] { return ::openat(dir, rest.c_str(), flags | O_CLOEXEC); });
}

int stat_any_length(std::string_view path, struct stat* st, bool follow) {
  platform::UniqueFd base;
  std::string rest;
  if (!open_prefix(path, base, rest)) return -1;
  const int dir = base ? base.get() : AT_FDCWD;
  return ::fstatat(dir, rest.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

}  // namespace kestrune::platform
