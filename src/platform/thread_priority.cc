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
  thread_local bool marked = false;
  if (marked) return true;
#if defined(__APPLE__)
  marked = ::pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0) == 0;
#else
  // Linux keeps a nice value per thread, addressed by the thread's id.
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return false;
  marked = ::setpriority(PRIO_PROCESS, self, std::min(current + kBackgroundNiceStep, 19)) == 0;
#endif
  return marked;
}

}  // namespace kestrune::platform
