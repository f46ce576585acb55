// Resolution without links, through openat2 and through the component-wise fallback alike.
#include "engine/fs/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/path_resolve.h"
#include "support/temp_dir.h"

namespace kestrune::engine::fs {
namespace {

using kestrune::testing::TempDir;

// Each case runs against both opening routines, so openat2 and the component-wise fallback must
// agree on every result, down to the error number.
TEST(SafePath, NoLinkFollowedInAnyComponent) {
  TempDir t;
  t.dir("real/sub");
  t.link("via", t / "real");
  t.link("real/to-sub", t / "real/sub");
  struct Case {
    std::string path;  // relative to the folder
    int error;         // 0: opens, and is the directory real/sub
  };
  const std::vector<Case> cases = {
      {"real/sub", 0},        {"real/sub/", 0},         {"real/./sub", 0},      {"via/sub", ELOOP},
      {"real/to-sub", ELOOP}, {"real/missing", ENOENT}, {"real/sub/x", ENOENT},
  };
  // The inode of real/sub is taken with stat, which follows links; it is what every successful
  // open must reach.
  struct stat want {};
  ASSERT_EQ(::stat((t / "real/sub").c_str(), &want), 0);
  using Open = std::expected<platform::UniqueFd, int> (*)(int, const std::string&, int);
  for (const Open open : {&platform::open_dir_no_links, &platform::open_dir_by_components}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      // Paths are absolute, built from the temporary folder, so AT_FDCWD only supplies the
      // starting point for the call.
      auto fd = open(AT_FDCWD, (t / c.path).native(), O_RDONLY);
      if (c.error != 0) {
        ASSERT_FALSE(fd.has_value());
        EXPECT_EQ(fd.error(), c.error);
        continue;
      }
      ASSERT_TRUE(fd.has_value()) << fd.error();
      struct stat got {};
      ASSERT_EQ(::fstat(fd->get(), &got), 0);
      // Comparing inodes shows the descriptor is the real directory and not merely some directory
      // that opened.
      EXPECT_EQ(got.st_ino, want.st_ino);
    }
    // A path of six bytes with a NUL as its fifth byte is refused with EINVAL by both routines.
    EXPECT_EQ(open(AT_FDCWD, std::string("/tmp\0x", 6), O_RDONLY).error(), EINVAL);
  }
}

// locate returns the last name of a path after resolving its parents without links. Trailing
// slashes are dropped before splitting. "/" and a path ending in ".." have no last name, and a NUL
// byte is refused; all three give EINVAL.
TEST(SafePath, LocateSplitsOffTheLastNameAndRefusesLinkedParents) {
  TempDir t;
  t.dir("real/sub");
  t.link("via", t / "real");
  auto located = locate(t / "real/sub/");
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->name, "sub");
  EXPECT_EQ(locate(t / "via/sub").error(), ELOOP);
  EXPECT_EQ(locate("/").error(), EINVAL);
  EXPECT_EQ(locate(t / "real/..").error(), EINVAL);
  EXPECT_EQ(locate(std::string("/usr\0", 5)).error(), EINVAL);
  // The last name may be a link: the caller decides what to do with it.
  EXPECT_EQ(locate(t / "via").value().name, "via");
}

}  // namespace
}  // namespace kestrune::engine::fs
