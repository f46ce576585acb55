// The system folders the helper never removes, checked directly: no real system folder is
// ever handed to a removal here.
#include "helper/request_handler.h"

#include <gtest/gtest.h>

namespace kestrune::helper {
namespace {

TEST(RequestHandler, ForbiddenRoots) {
  struct Row {
    const char* path;
    bool forbidden;
  };
  const Row rows[] = {
      // The long-standing list.
      {"/", true},
      {"/usr", true},
      {"/etc", true},
      {"/Users", true},
      {"/Applications", true},
      // The top-level folders of a Linux system.
      {"/boot", true},
      {"/dev", true},
      {"/lib", true},
      {"/lib64", true},
      {"/media", true},
      {"/mnt", true},
      {"/opt", true},
      {"/proc", true},
      {"/run", true},
      {"/srv", true},
      {"/sys", true},
      // macOS's canonical forms of /var, /etc and /tmp, and their parent.
      {"/private", true},
      {"/private/var", true},
      {"/private/etc", true},
      {"/private/tmp", true},
      // Other spellings of the same folder.
      {"/dev/", true},
      {"//proc", true},
      {"/private//tmp/", true},
      // Folders below them are for the cleaner's other checks.
      {"/dev/shm/cache", false},
      {"/private/var/folders/x/C", false},
      {"/opt/tool/cache", false},
      {"/private/tmpx", false},
      {"/devices", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_forbidden_root(row.path), row.forbidden) << row.path;
  }
}

}  // namespace
}  // namespace kestrune::helper
