#include "platform/mount_id.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::platform {

std::optional<std::uint64_t> mount_id(int dir_fd, const char* name) {
  const bool self = *name == '\0';
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
  if (::statx(dir_fd, name, flags, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    return sx.stx_mnt_id;
  }
#endif
  struct stat st {};
  const int rc = self ? ::fstat(dir_fd, &st) : ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

bool same_mount(int a, int b) {
  const auto ma = mount_id(a, "");
  const auto mb = mount_id(b, "");
  return ma && mb && *ma == *mb;
}

}  // namespace kestrune::platform
