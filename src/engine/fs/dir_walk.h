// The one walk below an open directory that sizes and removals share: regular-file lengths
// summed, or everything removed in post order, with no link ever followed and a hard bound
// on the directory handles held, whatever the depth or shape of the tree.
//
// Each directory is listed in full when it is entered (d_type; one metadata call per
// regular file, which also gives its mount), so afterwards its handle is needed only to
// open its subdirectories. Only the directory being worked on must stay open: when the bound is
// reached the shallowest handle is let go (its device and inode kept), and the walk climbs back up
// with ".." from the child, taking the parent again only when it is the same directory (device and
// inode); when the child was moved elsewhere meanwhile, the parent is opened again by name
// from the nearest directory still held (no link followed, device and inode checked at
// each step). A directory moved during the walk is thus noticed, never mistaken for
// another. Opens that fail for a lack of handles are waited for and retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kestrune::engine::fs {

// Directory handles one walk of the process may hold at once: a share of the soft
// open-file limit, leaving the rest of the process room.
std::size_t handle_budget();

// Lets a walk hand subdirectories to other workers instead of descending into them.
class SpillHook {
 public:
  virtual ~SpillHook() = default;
  // Asked before each subdirectory is entered.
  virtual bool wanted() = 0;
  // Offered the subdirectory, given by its path relative to the walk's starting directory
  // (names joined with "/", never a link followed to reach it); false when it is not
  // taken, and the walk enters it itself.
  virtual bool spill(std::string_view relative) = 0;
};

// Called just before a directory found during a removal is opened, with its parent's
// handle and its name: a seam for tests that change the tree at the worst moment.
using BeforeDescend = std::function<void(int parent_fd, std::string_view name)>;

// The sum of the lengths of the regular files below the open directory `dir`. Entries that
// cannot be read, or have vanished, count nothing. `max_handles` (at least 2) bounds the
// handles held, `dir` included.
std::uint64_t measure_dir(platform::UniqueFd dir, std::size_t max_handles = handle_budget(),
                          SpillHook* spill = nullptr);

// What a removal did: the first error met, and the first mount point it left in place.
struct RemoveOutcome {
  int error = 0;  // 0 when no error was met
  // The first mount point left in place, relative to the removed directory ("" for that
  // directory itself); none when there was none.
  std::optional<std::string> mount_point;
  // The entry no longer named what was measured, so nothing was touched.
  bool replaced = false;

  bool ok() const { return error == 0 && !mount_point && !replaced; }
};

// Removes everything below the open directory `dir`, which is the entry `name` of
// `parent`, then that entry itself; links are removed as links, mount points are left in
// place. The removal goes on with the other entries after a failure.
RemoveOutcome remove_dir(int parent, const std::string& name, platform::UniqueFd dir,
                         std::size_t max_handles = handle_budget(),
                         const BeforeDescend& before = {});

}  // namespace kestrune::engine::fs
