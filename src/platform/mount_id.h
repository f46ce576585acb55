// Which mount a file belongs to, so that a walk can stay on the one it began on.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrune::platform {

// Which mount the entry `name` of `dir_fd` (the handle itself for "") belongs to, no link
// followed: the system's mount id where it has one, so that a bind mount of a folder of
// the same file system counts as another mount; the device number otherwise. None when
// the entry cannot be looked at.
std::optional<std::uint64_t> mount_id(int dir_fd, const char* name);

// The type, length and mount (as mount_id gives it) of the entry `name` of `dir_fd`, no
// link followed, in one metadata call: what a walk needs of each file it sizes.
struct EntryLook {
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
  std::uint64_t mount = 0;
};
std::optional<EntryLook> look_at_entry(int dir_fd, const char* name);

// True when the two handles are on the same mount (false when either cannot be looked at).
bool same_mount(int a, int b);

}  // namespace kestrune::platform
