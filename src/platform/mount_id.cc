/*
 * Answers a number for the mount that holds a file-system entry, and a one-call look at an entry's
 * type, size and mount, never following a final link. On Linux with statx it uses the mount id;
 * otherwise, or when the kernel leaves the id out of stx_mask, it uses the device number. Two
 * entries count as on the same mount when these numbers match.
 */
#include "platform/mount_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kestrune::platform {

std::optional<std::uint64_t> mount_id(int dir_fd, const char* name) {
  // An empty name stands for dir_fd itself, asked through AT_EMPTY_PATH or fstat.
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

std::optional<EntryLook> look_at_entry(int dir_fd, const char* name) {
  EntryLook look;
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx sx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_MNT_ID, &sx) != 0) {
    return std::nullopt;
  }
  look.regular = S_ISREG(sx.stx_mode);
  look.directory = S_ISDIR(sx.stx_mode);
  look.size = sx.stx_size;
  // Without a mount id the mount is the device number, as in mount_id.
  look.mount = (sx.stx_mask & STATX_MNT_ID)
                   ? sx.stx_mnt_id
                   : static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
#else
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  look.regular = S_ISREG(st.st_mode);
  look.directory = S_ISDIR(st.st_mode);
  look.size = static_cast<std::uint64_t>(st.st_size);
  look.mount = static_cast<std::uint64_t>(st.st_dev);
#endif
  return look;
}

bool same_mount(int a, int b) {
  const auto ma = mount_id(a, "");
  const auto mb = mount_id(b, "");
  // If either lookup fails, the answer is false, never the same mount.
  return ma && mb && *ma == *mb;
}

}  // namespace kestrune::platform
