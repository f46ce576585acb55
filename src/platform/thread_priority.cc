#include "platform/thread_priority.h"

#include <algorithm>
#include <cerrno>

#if defined(__APPLE__)
#include <pthread/qos.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kestrune::platform {

bool mark_thread_as_background() {
  // Asked once per thread: the size walk calls this for every task, so a refusal must not
  // cost two system calls each time.
  thread_local const bool marked = [] {
#if defined(__APPLE__)
    return ::pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0) == 0;
#else
    // Linux keeps a nice value per thread, addressed by the thread's id.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (current == -1 && errno != 0) return false;
    return ::setpriority(PRIO_PROCESS, self, std::min(current + kBackgroundNiceStep, 19)) == 0;
#endif
  }();
  return marked;
}

}  // namespace kestrune::platform
