// The shared walk under a lowered open-file limit: sizes stay exact and removal completes
// whatever the depth and shape of the tree. Each case runs in a forked child whose soft
// and hard limits are lowered before anything is opened.
#include "engine/fs/dir_walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/cleaner.h"
#include "engine/fs/remove_tree.h"
#include "engine/fs/tree_size.h"
#include "engine/sizes.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace kestrune::engine::fs {
namespace {

using kestrune::testing::TempDir;
namespace stdfs = std::filesystem;

// Runs `body` in a child process limited to `handles` open files; answers what it printed.
std::string with_handle_limit(rlim_t handles, const std::function<std::string()>& body) {
  const auto run = kestrune::testing::run_in_child([&] {
    const rlimit limit{handles, handles};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    return body();
  });
  std::string out = run.text;
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    out += fmt::format(" (child status {})", run.status);
  return out;
}

// A chain of `depth` directories named "d" below `root`, each holding a 1-byte file, made
// on handles (the path of the deepest level is far beyond the system's path limit).
void make_chain(const stdfs::path& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
  }
  ::close(fd);
}

// Eight locations shaped a0/.../a21/b{0..199}/c/f (one byte per f) measured by every
// walker under 32 handles: the scan's parallel sizes, the single-tree measure and the
// cleaner's dry run all count every byte.
TEST(DirWalk, BranchingTreesMeasureExactlyUnderALowHandleLimit) {
  TempDir t;
  std::vector<CacheLocation> locations;
  std::vector<stdfs::path> paths;
  for (int loc = 0; loc < 8; ++loc) {
    std::string chain = fmt::format("loc{}", loc);
    for (int i = 0; i <= 21; ++i) chain += fmt::format("/a{}", i);
    for (int b = 0; b < 200; ++b) t.file(fmt::format("{}/b{}/c/f", chain, b), 1);
    CacheLocation l;
    l.path = t / fmt::format("loc{}", loc);
    l.exists = true;
    locations.push_back(l);
    paths.push_back(l.path);
  }
  const std::string out = with_handle_limit(32, [&] {
    std::string text;
    for (const std::uint64_t size : measure_locations(locations, {}))
      text += fmt::format("{} ", size);
    text += fmt::format("| {} {} |", measure_paths({paths[0]})[0], tree_size(paths[1]));
    const CleanResult dry = Cleaner::clean(paths, /*dry_run=*/true, {}, {});
    text += fmt::format(" {}", dry.bytes_freed);
    return text;
  });
  EXPECT_EQ(out, "200 200 200 200 200 200 200 200 | 200 200 | 1600");
}

// With every handle of the process taken, the walk waits until some come back instead of
// counting the folders it could not open as empty.
TEST(DirWalk, WaitsForHandlesInsteadOfCountingNothing) {
  TempDir t;
  for (int i = 0; i < 20; ++i) t.file(fmt::format("loc/d{}/e/f", i), 5);
  const std::string out = with_handle_limit(64, [&] {
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    std::thread giver([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (const int fd : taken) ::close(fd);
    });
    const std::uint64_t size = measure_paths({t / "loc"})[0];
    giver.join();
    return fmt::format("{} of {} taken", size, taken.size() > 0 ? "all" : "none");
  });
  EXPECT_EQ(out, "100 of all taken");
}

// Under two handles the walk climbs back by ".."; a folder moved out of the tree while
// the walk is inside it leads the climb elsewhere, which is noticed: the parent is taken
// again by name, and the rest of the tree is removed while the moved folder itself stays.
TEST(DirWalk, FolderMovedAwayMidRemovalIsNoticedAndTheRestRemoved) {
  TempDir t;
  t.file("top/a/b/c/f", 1);
  t.file("top/a/x/g", 1);
  t.dir("elsewhere");
  bool moved = false;
  const BeforeDescend move_b = [&](int, std::string_view name) {
    if (name != "c" || moved) return;
    moved = true;
    ASSERT_EQ(::rename((t / "top/a/b").c_str(), (t / "elsewhere/b").c_str()), 0);
  };
  const int parent = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int top = ::openat(parent, "top", O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(remove_dir(parent, "top", platform::UniqueFd(top), 2, move_b).ok());
  ::close(parent);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(stdfs::exists(t / "top"));
  EXPECT_TRUE(stdfs::is_directory(t / "elsewhere/b"));  // no longer in the tree: it stays
}

// A chain 10,000 levels deep under 64 handles: the scan's size, the single-tree measure and
// the dry run agree on every byte, and the cleaner removes the whole tree.
TEST(DirWalk, TenThousandLevelsMeasuredAndRemovedUnder64Handles) {
  TempDir t;
  const stdfs::path root = t.dir("deep");
  make_chain(root, 10'000);
  CacheLocation location;
  location.path = root;
  location.exists = true;
  const std::string out = with_handle_limit(64, [&] {
    const std::uint64_t scan = measure_locations({location}, {})[0];
    const std::uint64_t single = measure_paths({root})[0];
    const CleanResult dry = Cleaner::clean({root}, /*dry_run=*/true, {}, {});
    const CleanResult real = Cleaner::clean({root}, /*dry_run=*/false, {}, {});
    return fmt::format("{} {} {} | {} {} {}", scan, single, dry.bytes_freed, real.removed.size(),
                       real.failed.size(), real.bytes_freed);
  });
  EXPECT_EQ(out, "10000 10000 10000 | 1 0 10000");
  EXPECT_FALSE(stdfs::exists(root));
  if (stdfs::exists(root)) (void)remove_tree(root);  // the default cleanup cannot go that deep
}

// A kept root holding a deep chain is emptied under a low limit as well.
TEST(DirWalk, DeepKeptRootEmptiedUnder64Handles) {
  TempDir t;
  const stdfs::path root = t.dir("kept");
  make_chain(root, 3'000);
  const std::string out = with_handle_limit(64, [&] {
    const CleanResult r = Cleaner::clean({root}, false, {root}, {}, PreserveLookup::AsGiven);
    return fmt::format("{} {} {}", r.removed.size(), r.failed.size(), r.bytes_freed);
  });
  EXPECT_EQ(out, "1 0 3000");
  EXPECT_TRUE(stdfs::is_directory(root));
  EXPECT_TRUE(stdfs::is_empty(root));
}

}  // namespace
}  // namespace kestrune::engine::fs
