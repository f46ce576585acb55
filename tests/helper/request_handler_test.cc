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

// On a volume that ignores case (macOS's default) "/USR" is "/usr": there the names are
// compared with ASCII letters in either case, here exactly.
TEST(RequestHandler, ForbiddenRootsByCaseRule) {
  struct Row {
    const char* path;
    bool ignoring_case;
    bool exact;
  };
  const Row rows[] = {
      {"/USR", true, false},
      {"/users", true, false},
      {"/uSeRs/", true, false},
      {"//LIBRARY", true, false},
      {"/system", true, false},
      {"/Private/Var", true, false},
      {"/Users", true, true},
      {"/usr", true, true},
      // Only whole names match, and letters outside ASCII keep their case.
      {"/users/someone", false, false},
      {"/USR/local", false, false},
      {"/usrx", false, false},
      {"/ÃSERS", false, false},
      {"/ApplicationsÂ ", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_forbidden_root(row.path, RootCase::IgnoreAsciiCase), row.ignoring_case)
        << row.path;
    EXPECT_EQ(is_forbidden_root(row.path, RootCase::Exact), row.exact) << row.path;
  }
#if defined(__APPLE__)
  EXPECT_TRUE(is_forbidden_root("/USR"));
#else
  EXPECT_FALSE(is_forbidden_root("/USR"));
#endif
}

}  // namespace
}  // namespace kestrune::helper
