/*
 * Exchanges two entries through Linux renameat2 with RENAME_EXCHANGE and answers the error number;
 * elsewhere it answers ENOSYS, which exchange_unsupported counts with EINVAL and ENOTSUP as no
 * support.
 */
#include "platform/exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace kestrune::platform {

int exchange_entries(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
#else
  (void)from_dir, (void)from, (void)to_dir, (void)to;
  return ENOSYS;
#endif
}

bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

}  // namespace kestrune::platform
