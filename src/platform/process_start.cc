#include "platform/process_start.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::platform {
namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Opens /dev/null as `fd`, which is closed; the lowest free descriptor is taken, so
// the standard descriptors below it must be open already.
std::expected<void, std::string> open_null_as(int fd) {
  UniqueFd opened(::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
  if (!opened) return std::unexpected(last_os_error_text());
  if (opened.get() == fd) {
    opened.release();  // it is the standard descriptor now, and stays open
    return {};
  }
  if (::dup2(opened.get(), fd) < 0) return std::unexpected(last_os_error_text());
  return {};
}

void raise_descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
  // The kernel refuses a soft limit above OPEN_MAX even when the hard one is unlimited.
  if (wanted > OPEN_MAX) wanted = OPEN_MAX;
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::expected<void, std::string> prepare_process() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!is_closed(fd)) continue;
    if (auto opened = open_null_as(fd); !opened) return opened;
  }
  raise_descriptor_limit();
  return {};
}

}  // namespace kestrune::platform
