// Opening while the process is out of file handles: the open is waited for and tried again
// (other threads give handles back), so a lack of handles is never taken for a folder that
// cannot be read.
#pragma once

#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrune::platform {

// Longest time one open waits for a free handle before its EMFILE/ENFILE is given up on.
inline constexpr std::chrono::seconds kHandleWaitLimit{30};

inline bool out_of_handles(int error) { return error == EMFILE || error == ENFILE; }

// Calls `open` (returning a descriptor or -1 with errno set) until it succeeds or fails
// for another reason than a lack of handles. `shed` is called first on each such failure
// and answers whether it gave a handle back (then the open is retried at once).
template <class Open, class Shed>
int open_retrying(Open open, Shed shed) {
  using namespace std::chrono;
  auto delay = microseconds(200);
  const auto deadline = steady_clock::now() + kHandleWaitLimit;
  while (true) {
    const int fd = open();
    if (fd >= 0 || !out_of_handles(errno)) return fd;
    const int error = errno;
    if (shed()) continue;
    if (steady_clock::now() >= deadline) {
      errno = error;
      return -1;
    }
    std::this_thread::sleep_for(delay);
    delay = std::min<microseconds>(delay * 2, milliseconds(20));
  }
}

template <class Open>
int open_retrying(Open open) {
  return open_retrying(open, [] { return false; });
}

}  // namespace kestrune::platform
