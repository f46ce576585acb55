#include "engine/cleaner.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/fs/remove_tree.h"
#include "engine/fs/safe_path.h"
#include "engine/fs/swapper.h"
#include "engine/fs/tree_size.h"
#include "engine/sizes.h"
#include "platform/os_error.h"
#include "support/child_run.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace kestrune::engine {
namespace {

namespace stdfs = std::filesystem;
using kestrune::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// One line per message, easy to compare as a sequence.
std::string describe(const CleanEvent& event) {
  struct Visitor {
    std::string operator()(const clean_event::Started& e) const {
      return fmt::format("started {}", e.total_items);
    }
    std::string operator()(const clean_event::Removing& e) const {
      return fmt::format("removing {} {}", e.path, e.index);
    }
    std::string operator()(const clean_event::Removed& e) const {
      return fmt::format("removed {} {}", e.path, e.bytes_freed);
    }
    std::string operator()(const clean_event::Failed& e) const {
      return fmt::format("failed {} {}", e.path, e.error);
    }
    std::string operator()(const clean_event::Completed& e) const {
      return fmt::format("completed {}", e.total_freed);
    }
    std::string operator()(const clean_event::ElevationRequired&) const {
      return "elevationRequired";
    }
  };
  return std::visit(Visitor{}, event);
}

using kestrune::testing::ChildRun;

// Runs `body` in a forked child that gives up root (becomes nobody) when there is one,
// and returns the child's exit status and the text `body` returned.
template <class Body>
ChildRun run_without_root(Body body) {
  return kestrune::testing::run_in_child([&] {
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    }
    return body();
  });
}

struct Outcome {
  CleanResult result;
  std::vector<std::string> events;
};

Outcome clean(const std::vector<stdfs::path>& paths, bool dry_run = false,
              const std::vector<stdfs::path>& preserve = {},
              PreserveLookup lookup = PreserveLookup::Canonical) {
  Outcome run;
  run.result = Cleaner::clean(
      paths, dry_run, preserve, [&](CleanEvent e) { run.events.push_back(describe(e)); }, lookup);
  return run;
}

const std::string kNotADirectory = platform::os_error_text(ENOTDIR);

TEST(Cleaner, EmptyListSendsOnlyStartAndEnd) {
  const Outcome run = clean({});
  EXPECT_THAT(run.events, ElementsAre("started 0", "completed 0"));
  EXPECT_EQ(run.result, CleanResult{});
}

TEST(Cleaner, RemovesTreesAndSkipsMissingPathsWhileCountingThem) {
  TempDir t;
  t.file("a/one.bin", 100);
  t.file("a/deep/er/two.bin", 20);
  t.link("a/deep/dangling", t / "nowhere");
  t.file("c/three.bin", 7);
  const Outcome run = clean({t / "a", t / "b", t / "c"});

  EXPECT_THAT(run.events,
              ElementsAre("started 3", fmt::format("removing {} 0", (t / "a").native()),
                          fmt::format("removed {} 120", (t / "a").native()),
                          fmt::format("removing {} 2", (t / "c").native()),
                          fmt::format("removed {} 7", (t / "c").native()), "completed 127"));
  EXPECT_THAT(run.result.removed, ElementsAre(t / "a", t / "c"));
  EXPECT_THAT(run.result.failed, IsEmpty());
  EXPECT_EQ(run.result.bytes_freed, 127u);
  EXPECT_FALSE(stdfs::exists(t / "a"));
  EXPECT_FALSE(stdfs::exists(t / "c"));
}

TEST(Cleaner, RegularFileThatIsNotPreservedFailsAndStays) {
  TempDir t;
  const auto file = t.file("plain.bin", 5);
  const Outcome run = clean({file});
  EXPECT_THAT(run.result.failed, ElementsAre(Pair(file, kNotADirectory)));
  EXPECT_THAT(run.result.removed, IsEmpty());
  EXPECT_THAT(run.events, ElementsAre("started 1", fmt::format("removing {} 0", file.native()),
                                      fmt::format("failed {} {}", file.native(), kNotADirectory),
                                      "completed 0"));
  EXPECT_TRUE(stdfs::exists(file));
}

// No link is followed, the path's own included: the link goes, and what it points to is
// no part of the request, so it frees nothing.
TEST(Cleaner, LinkGivenAsPathIsRemovedAsLinkAndFreesNothing) {
  TempDir t;
  t.file("target/data.bin", 64);
  const auto link = t.link("link", t / "target");
  const Outcome run = clean({link});
  EXPECT_THAT(run.result.removed, ElementsAre(link));
  EXPECT_EQ(run.result.bytes_freed, 0u);
  EXPECT_FALSE(stdfs::is_symlink(link));
  EXPECT_TRUE(stdfs::exists(t / "target/data.bin"));
}

TEST(Cleaner, LinksInsideATreeAreRemovedAsLinks) {
  TempDir t;
  t.file("outside/keep.bin", 9);
  t.file("tree/own.bin", 3);
  t.link("tree/to_dir", t / "outside");
  t.link("tree/sub/to_file", t / "outside/keep.bin");
  const Outcome run = clean({t / "tree"});
  EXPECT_EQ(run.result.bytes_freed, 3u);  // links count nothing
  EXPECT_FALSE(stdfs::exists(t / "tree"));
  EXPECT_TRUE(stdfs::exists(t / "outside/keep.bin"));
}

TEST(Cleaner, DryRunCountsEverythingAndDeletesNothing) {
  TempDir t;
  t.file("root/x.bin", 30);
  t.file("plain.bin", 4);  // would fail for real: a dry run does not look
  const Outcome run = clean({t / "root", t / "plain.bin"}, /*dry_run=*/true, {t / "root"});
  EXPECT_THAT(run.result.removed, ElementsAre(t / "root", t / "plain.bin"));
  EXPECT_EQ(run.result.bytes_freed, 34u);
  EXPECT_EQ(run.events[2], fmt::format("removed {} 30", (t / "root").native()));
  EXPECT_TRUE(stdfs::exists(t / "root/x.bin"));
  EXPECT_TRUE(stdfs::exists(t / "plain.bin"));
}

TEST(Cleaner, PreservedRootKeepsItselfAndLosesItsEntries) {
  TempDir t;
  t.file("outside/keep.bin", 11);
  t.file("root/a.bin", 10);
  t.file("root/sub/b.bin", 5);
  t.link("root/to_dir", t / "outside");
  t.link("root/to_file", t / "outside/keep.bin");
  t.dir("empty");
  const Outcome run = clean({t / "root", t / "empty"}, false, {t / "root", t / "empty"});

  EXPECT_THAT(run.result.removed, ElementsAre(t / "root", t / "empty"));
  EXPECT_THAT(run.result.failed, IsEmpty());
  EXPECT_EQ(run.result.bytes_freed, 15u);
  // An empty root is listed but sends no "removed" message.
  EXPECT_THAT(run.events,
              ElementsAre("started 2", fmt::format("removing {} 0", (t / "root").native()),
                          fmt::format("removed {} 15", (t / "root").native()),
                          fmt::format("removing {} 1", (t / "empty").native()), "completed 15"));
  EXPECT_TRUE(stdfs::is_directory(t / "root"));
  EXPECT_TRUE(stdfs::is_empty(t / "root"));
  EXPECT_TRUE(stdfs::is_directory(t / "empty"));
  EXPECT_TRUE(stdfs::exists(t / "outside/keep.bin"));
}

TEST(Cleaner, PreservedRootThatIsAFileFailsWithMessage) {
  TempDir t;
  const auto file = t.file("plain.bin", 5);
  const Outcome run = clean({file}, false, {file});
  EXPECT_THAT(run.result.failed, ElementsAre(Pair(file, kNotADirectory)));
  EXPECT_EQ(run.events[2], fmt::format("failed {} {}", file.native(), kNotADirectory));
  EXPECT_TRUE(stdfs::exists(file));
}

TEST(Cleaner, PreservedRootWithAnEntryThatCannotGoCountsWhatWent) {
  TempDir t;
  t.file("root/a.bin", 100);
  t.file("root/locked/k.bin", 50);
  KESTRUNE_LOCK_OR_SKIP(t, t / "root/locked");
  const Outcome run = clean({t / "root"}, false, {t / "root"});

  // The entry fails quietly; the root reports before minus after.
  EXPECT_THAT(run.result.failed, ElementsAre(Pair(t / "root/locked", TempDir::lock_error())));
  EXPECT_THAT(run.result.removed, ElementsAre(t / "root"));
  EXPECT_EQ(run.result.bytes_freed, 100u);
  EXPECT_THAT(run.events,
              ElementsAre("started 1", fmt::format("removing {} 0", (t / "root").native()),
                          fmt::format("removed {} 100", (t / "root").native()), "completed 100"));
  EXPECT_TRUE(stdfs::exists(t / "root/locked/k.bin"));
}

TEST(Cleaner, PreservedRootWhereNothingWithALengthWentIsInNeitherList) {
  TempDir t;
  t.dir("root/empty_sub");
  t.file("root/locked/k.bin", 50);
  KESTRUNE_LOCK_OR_SKIP(t, t / "root/locked");
  const Outcome run = clean({t / "root"}, false, {t / "root"});
  EXPECT_THAT(run.result.failed, ElementsAre(Pair(t / "root/locked", TempDir::lock_error())));
  EXPECT_THAT(run.result.removed, IsEmpty());
  EXPECT_EQ(run.result.bytes_freed, 0u);
  EXPECT_THAT(
      run.events,
      ElementsAre("started 1", fmt::format("removing {} 0", (t / "root").native()), "completed 0"));
  EXPECT_FALSE(stdfs::exists(t / "root/empty_sub"));
}

// How each lookup matches a path against the preserve-root set, and what a root that is
// a link does. `kept` tells whether the directory behind the path is still there. A path
// reached through a linked parent is refused by both: it names something else than the
// text says. A kept root given as a link is never followed: it fails and nothing goes.
TEST(Cleaner, PreserveRootLookup) {
  struct Case {
    const char* name;
    PreserveLookup lookup;
    std::string path;       // relative to the folder, as given to the cleaner
    std::string preserved;  // relative to the folder, the set's one entry
    bool kept;              // "real" itself survives (emptied)
    bool refused = false;   // a failure, and nothing removed
    int error = ELOOP;      // the failure's error when refused
  };
  const std::vector<Case> cases = {
      {"canonical, through a linked parent", PreserveLookup::Canonical, "via/real", "base/real",
       false, true},
      {"canonical, a link given as the root", PreserveLookup::Canonical, "alias", "base/real", true,
       true, ENOTDIR},
      {"as given, trailing separator", PreserveLookup::AsGiven, "base/real/", "base/real", true},
      {"as given, through a linked parent", PreserveLookup::AsGiven, "via/real", "base/real", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    t.file("base/real/x.bin", 8);
    t.link("via", t / "base");
    t.link("alias", t / "base/real");
    const Outcome run = clean({t / c.path}, false, {t / c.preserved}, c.lookup);
    if (c.refused) {
      EXPECT_THAT(run.result.failed,
                  ElementsAre(Pair(t / c.path, platform::os_error_text(c.error))));
      EXPECT_THAT(run.result.removed, IsEmpty());
      EXPECT_TRUE(stdfs::exists(t / "base/real/x.bin"));
      continue;
    }
    EXPECT_THAT(run.result.failed, IsEmpty());
    EXPECT_EQ(run.result.bytes_freed, 8u);
    EXPECT_EQ(stdfs::is_directory(t / "base/real"), c.kept);
    EXPECT_FALSE(stdfs::exists(t / "base/real/x.bin"));
  }
}

// The helper does not follow a preserved root that has become a link: it would empty
// whatever directory the link points at.
TEST(Cleaner, HelperLookupRefusesAPreservedRootThatIsALink) {
  TempDir t;
  t.file("elsewhere/precious.bin", 8);
  const auto root = t.link("root", t / "elsewhere");
  for (const stdfs::path& given : {root, root / "", root / "."}) {
    SCOPED_TRACE(given);
    const Outcome run = clean({given}, false, {root}, PreserveLookup::AsGiven);
    EXPECT_THAT(run.result.failed, ElementsAre(Pair(given, kNotADirectory)));
    EXPECT_THAT(run.result.removed, IsEmpty());
    EXPECT_TRUE(stdfs::exists(t / "elsewhere/precious.bin"));
  }
}

// A text holding a NUL names no path: the system calls would stop at the NUL and act on
// the folder before it. It is skipped like a path that does not exist, as a kept root too.
TEST(Cleaner, TextWithANulIsNoPath) {
  TempDir t;
  t.file("cache/a.bin", 4);
  const stdfs::path text((t / "cache").native() + std::string("\0/etc", 5));
  for (const bool dry_run : {true, false}) {
    for (const bool kept : {false, true}) {
      const Outcome run =
          clean({text}, dry_run, kept ? std::vector<stdfs::path>{text} : std::vector<stdfs::path>{},
                PreserveLookup::AsGiven);
      EXPECT_THAT(run.events, ElementsAre("started 1", "completed 0"));
      EXPECT_EQ(run.result, CleanResult{});
      EXPECT_TRUE(stdfs::exists(t / "cache/a.bin"));
    }
  }
}

TEST(Cleaner, MessagesCarryInvalidUtf8AsReplacementCharacters) {
  TempDir t;
  t.file("bad\xff/x.bin", 1);
  const Outcome run = clean({t / "bad\xff"});
  EXPECT_EQ(run.events[1], fmt::format("removing {}/bad\xEF\xBF\xBD 0", t.path().native()));
  EXPECT_THAT(run.result.removed, ElementsAre(t / "bad\xff"));
}

// Without administrator rights a refused removal carries the system's "Permission denied"
// text, which the page looks for. Outcome in a child that gives up root when there is one.
TEST(Cleaner, RefusedRemovalCarriesThePermissionDeniedText) {
  TempDir t;
  t.file("owned/inner/x.bin", 3);
  chmod((t / "owned/inner").c_str(), 0555);
  const ChildRun run = run_without_root([&] {
    const CleanResult result = Cleaner::clean({t / "owned"}, false, {}, {});
    return result.failed.empty() ? std::string() : result.failed[0].second;
  });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "child status " << run.status;
  const std::string& text = run.text;
  EXPECT_EQ(text, platform::os_error_text(EACCES));
  EXPECT_TRUE(stdfs::exists(t / "owned/inner/x.bin"));
  chmod((t / "owned/inner").c_str(), 0755);
}

// Removing an entry takes search and write rights on its parent, not the right to list
// it. Run in a child without root rights; the child makes the tree itself.
TEST(Cleaner, RemovesATreeWhoseParentMayNotBeListed) {
  TempDir t;
  const auto parent = t.dir("drop");
  chmod(parent.c_str(), geteuid() == 0 ? 0733 : 0300);
  const ChildRun run = run_without_root([&] {
    const auto cache = parent / "cache";
    if (mkdir(cache.c_str(), 0755) != 0 || mkdir((cache / "sub").c_str(), 0755) != 0) _exit(3);
    const int fd = open((cache / "sub/x.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || write(fd, "abc", 3) != 3) _exit(4);
    close(fd);
    const CleanResult result = Cleaner::clean({cache}, false, {}, {});
    std::string text = result.failed.empty() ? "" : result.failed[0].second;
    return text + fmt::format("|{}|{}", result.removed.size(), result.bytes_freed);
  });
  chmod(parent.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "child status " << run.status;
  const std::string& text = run.text;
  EXPECT_EQ(text, "|1|3");
  EXPECT_FALSE(stdfs::exists(parent / "cache"));
}

TEST(TreeSize, CountsRegularFilesOnlyAndFollowsOnlyTheGivenPath) {
  TempDir t;
  t.file("outside/big.bin", 1000);
  t.file("tree/a.bin", 10);
  t.file("tree/sub/b.bin", 20);
  t.dir("tree/empty");
  t.link("tree/to_dir", t / "outside");
  t.link("tree/to_file", t / "outside/big.bin");
  mkfifo((t / "tree/fifo").c_str(), 0644);
  t.link("alias", t / "tree");

  EXPECT_EQ(fs::tree_size(t / "tree"), 30u);
  EXPECT_EQ(fs::tree_size(t / "alias"), 30u);
  EXPECT_EQ(fs::tree_size(t / "tree/a.bin"), 10u);
  EXPECT_EQ(fs::tree_size(t / "tree/fifo"), 0u);
  EXPECT_EQ(fs::tree_size(t / "missing"), 0u);
}

// A directory inside the tree is replaced by a link to an outside folder after it was
// listed and just before it is opened: the removal must take the link, not the folder.
TEST(RemoveTree, DirectorySwappedForALinkMidRemovalDoesNotRedirectIt) {
  TempDir t;
  t.file("outside/precious.bin", 5);
  t.file("tree/a/inner/x.bin", 1);
  t.file("tree/b.bin", 1);
  bool swapped = false;
  const fs::BeforeDescend swap = [&](int parent_fd, std::string_view name) {
    if (name != "inner" || swapped) return;
    swapped = true;
    ASSERT_EQ(renameat(parent_fd, "inner", parent_fd, "inner.moved"), 0);
    ASSERT_EQ(symlinkat((t / "outside").c_str(), parent_fd, "inner"), 0);
  };
  const auto outcome = fs::remove_tree(t / "tree", swap);
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(stdfs::exists(t / "outside/precious.bin"));
  EXPECT_FALSE(stdfs::exists(t / "tree"));
}

TEST(RemoveTree, DirectorySwappedBetweenMeasuringAndRemoval) {
  TempDir t;
  t.file("outside/precious.bin", 5);
  t.file("tree/inner/x.bin", 2);
  EXPECT_EQ(fs::tree_size(t / "tree"), 2u);
  stdfs::remove_all(t / "tree/inner");
  t.link("tree/inner", t / "outside");
  const Outcome run = clean({t / "tree"});
  EXPECT_THAT(run.result.removed, ElementsAre(t / "tree"));
  EXPECT_TRUE(stdfs::exists(t / "outside/precious.bin"));
}

// While the cleaner removes anc/top (or anc/mid/top), another thread keeps swapping the
// folder anc with a link to a folder outside the request. The outside folder's top must
// survive every attempt, a kept root always stays, and an attempt that lists the path as
// removed has really removed anc's own top (or emptied it, as a kept root) and counts
// anc's bytes, never the outside ones.
TEST(Cleaner, AncestorSwappedForALinkNeverRedirectsTheRemoval) {
  struct Mode {
    const char* name;
    bool kept;
    PreserveLookup lookup;
    std::string below = "top";  // the path below anc
  };
  const std::vector<Mode> modes = {
      {"plain, helper lookup", false, PreserveLookup::AsGiven},
      {"kept root, helper lookup", true, PreserveLookup::AsGiven},
      {"plain, application lookup", false, PreserveLookup::Canonical},
      {"kept root, application lookup", true, PreserveLookup::Canonical},
      {"kept root, application lookup, grandparent", true, PreserveLookup::Canonical, "mid/top"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    TempDir t;
    t.file("outside/" + mode.below + "/keep.bin", 1000);
    t.dir("anc");
    t.link("swap", t / "outside");
    const stdfs::path target = t / "anc" / mode.below;
    const std::vector<stdfs::path> kept =
        mode.kept ? std::vector<stdfs::path>{target} : std::vector<stdfs::path>{};
    kestrune::testing::Swapper swapper(t / "anc", t / "swap");
    int redirected = 0, wrong_bytes = 0, listed_but_there = 0, removed = 0, root_gone = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
      t.file("anc/" + mode.below + "/x.bin", 3);
      swapper.start();
      const CleanResult r = Cleaner::clean({target}, false, kept, {}, mode.lookup);
      swapper.stop();
      if (!stdfs::exists(t / "outside" / mode.below / "keep.bin")) {
        ++redirected;
        t.file("outside/" + mode.below + "/keep.bin", 1000);
      }
      // The root directory itself always stays.
      if (mode.kept && !stdfs::is_directory(target)) ++root_gone;
      if (r.bytes_freed != 0 && r.bytes_freed != 3) ++wrong_bytes;
      if (!r.removed.empty()) {
        ++removed;
        if (stdfs::exists(target / "x.bin")) ++listed_but_there;
      }
    }
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_GT(removed, 0);
    EXPECT_EQ(redirected, 0);
    EXPECT_EQ(wrong_bytes, 0);
    EXPECT_EQ(listed_but_there, 0);
    EXPECT_EQ(root_gone, 0);
  }
}

// One line per outcome, with the sandbox's folder written as BOX.
std::string report(const CleanResult& r, const stdfs::path& box) {
  auto rel = [&](const stdfs::path& p) {
    std::string text = p.native();
    for (std::size_t at; (at = text.find(box.native())) != std::string::npos;)
      text.replace(at, box.native().size(), "BOX");
    return text;
  };
  std::string out = fmt::format("bytes {}", r.bytes_freed);
  for (const auto& p : r.removed) out += " removed " + rel(p);
  std::vector<std::string> failed;
  for (const auto& [p, m] : r.failed)
    failed.push_back(fmt::format(" failed {}: {}", rel(p), rel(m)));
  std::sort(failed.begin(), failed.end());
  for (const auto& f : failed) out += f;
  return out;
}

// A tree holding a bind mount of a folder and, deeper down, a small tmpfs: sizes stop at
// both mount points, a removal leaves them and their contents in place and says so, and
// a path that is itself a mount point is not emptied. Run as root in a sandbox.
TEST(Cleaner, MountPointsInsideATreeAreLeftInPlace) {
  const auto run = kestrune::testing::in_sandbox([](const stdfs::path& box) -> std::string {
    auto make = [&](const stdfs::path& p, std::size_t size) {
      stdfs::create_directories(p.parent_path());
      std::ofstream(p) << std::string(size, 'x');
    };
    auto build = [&]() -> bool {
      make(box / "tree/a.bin", 10);
      make(box / "bound/b.bin", 20);
      stdfs::create_directories(box / "tree/bind");
      stdfs::create_directories(box / "tree/sub/small");
      if (!kestrune::testing::bind_mount(box / "bound", box / "tree/bind")) return false;
      if (!kestrune::testing::mount_tmpfs(box / "tree/sub/small")) return false;
      make(box / "tree/sub/small/c.bin", 30);
      return true;
    };
    if (!build()) return "mount failed";
    auto survivors = [&] {
      return fmt::format("| b {} c {}", stdfs::exists(box / "bound/b.bin"),
                         stdfs::exists(box / "tree/sub/small/c.bin"));
    };
    std::string out = fmt::format("sizes {} {}\n", fs::tree_size(box / "tree"),
                                  measure_paths({box / "tree"}).at(0));
    out += report(Cleaner::clean({box / "tree/bind"}, false, {}, {}), box) + survivors() + "\n";
    out +=
        report(Cleaner::clean({box / "tree"}, false, {box / "tree"}, {}), box) + survivors() + "\n";
    make(box / "tree/a.bin", 10);
    out += report(Cleaner::clean({box / "tree"}, false, {}, {}), box) + survivors();
    return out;
  });
  if (run.text == kestrune::testing::kNoSandbox) GTEST_SKIP() << "no private mount namespace here";
  const std::string mounted = "Not removed: another file system is mounted at ";
  const std::string kept_line = "bytes 10 removed BOX/tree failed BOX/tree/bind: " + mounted +
                                "BOX/tree/bind failed BOX/tree/sub: " + mounted +
                                "BOX/tree/sub/small| b true c true";
  // The plain removal names the first mount point it met.
  const std::string plain = "bytes 0 failed BOX/tree: " + mounted;
  const std::string start =
      "sizes 10 10\n"
      "bytes 0 failed BOX/tree/bind: " +
      mounted + "BOX/tree/bind| b true c true\n" + kept_line + "\n";
  EXPECT_THAT(run.text, ::testing::AnyOf(start + plain + "BOX/tree/bind| b true c true",
                                         start + plain + "BOX/tree/sub/small| b true c true"));
}

// Entries that their owner deletes while the removal runs count as gone, and a path that
// is gone at the end is removed: no "No such file or directory" failure ever.
TEST(RemoveTree, EntriesDeletedDuringTheRemovalCountAsGone) {
  TempDir t;
  t.file("root/sub/inner/x.bin", 1);
  t.file("tree/y.bin", 1);
  const auto root = platform::UniqueFd(::open((t / "root").c_str(), O_RDONLY | O_DIRECTORY));
  const fs::BeforeDescend vanish = [&](int parent_fd, std::string_view name) {
    std::error_code unknown;
    const auto dir = stdfs::read_symlink(fmt::format("/proc/self/fd/{}", parent_fd), unknown);
    if (!unknown) stdfs::remove_all(dir / name);
  };
  const fs::RemoveOutcome entry = fs::remove_entry_at(root.get(), "sub", vanish);
  EXPECT_TRUE(entry.ok()) << fs::failure_text(t / "root/sub", entry);
  const auto whole = fs::remove_tree(t / "tree", vanish);
  EXPECT_TRUE(whole.has_value()) << whole.error();
}

TEST(Cleaner, FoldersEmptiedByTheirOwnerMeanwhileAreNoFailure) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept root" : "plain path");
    int failures = 0, wrongly_listed = 0;
    std::string first;
    for (int attempt = 0; attempt < 60; ++attempt) {
      TempDir t;
      for (int d = 0; d < 20; ++d) {
        for (int f = 0; f < 10; ++f) t.file(fmt::format("root/d{}/e/f{}", d, f), 1);
      }
      const auto root = t / "root";
      std::thread owner([&] {
        std::error_code ignored;
        for (int d = 19; d >= 0; --d) stdfs::remove_all(root / fmt::format("d{}", d), ignored);
        if (!kept) stdfs::remove_all(root, ignored);
      });
      const CleanResult r = Cleaner::clean(
          {root}, false, kept ? std::vector<stdfs::path>{root} : std::vector<stdfs::path>{}, {});
      owner.join();
      if (!r.failed.empty()) {
        if (failures++ == 0) first = r.failed[0].second;
      }
      // Listed only when it is really gone (or, kept, empty).
      if (!r.removed.empty() && (kept ? !stdfs::is_empty(root) : stdfs::exists(root)))
        ++wrongly_listed;
    }
    EXPECT_EQ(failures, 0) << first;
    EXPECT_EQ(wrongly_listed, 0);
  }
}

// The folder is exchanged with a link, again and again, while it is removed: the last step
// (removing the emptied folder by its name) then often meets the link. Such a path is
// "replaced", never a not-a-directory failure, and the bytes that did go are counted.
TEST(Cleaner, FinalRemovalRacingWithALinkAnswersReplacedAndCountsWhatWent) {
  TempDir t;
  t.file("outside/keep.bin", 1000);
  const auto leaf = t / "leaf", swap = t / "swap";
  int other_failure = 0, untrue = 0, emptied_but_failed = 0, listed = 0;
  std::string first;
  for (int attempt = 0; attempt < 200; ++attempt) {
    stdfs::remove_all(leaf);
    stdfs::remove_all(swap);
    t.file("leaf/x.bin", 3);
    t.link("swap", t / "outside");
    kestrune::testing::Swapper swapper(leaf, swap);
    swapper.start();
    const CleanResult r = Cleaner::clean({leaf}, false, {}, {});
    swapper.stop();
    struct stat st {};
    const bool dir_left = ::lstat(leaf.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool file_left = dir_left && stdfs::exists(leaf / "x.bin");
    if (!r.removed.empty()) {
      ++listed;
      // The folder went with its 3 bytes, or the link did (0 bytes): the folder is whole.
      const bool truthful = r.bytes_freed == 3
                                ? !dir_left && !stdfs::exists(swap / "x.bin")
                                : r.bytes_freed == 0 && stdfs::exists(swap / "x.bin");
      if (!truthful && untrue++ == 0) {
        first = fmt::format("removed, {} bytes, folder left {}", r.bytes_freed, dir_left);
      }
      continue;
    }
    ASSERT_EQ(r.failed.size(), 1u);
    if (r.failed[0].second != fs::kReplacedText) {
      if (other_failure++ == 0) first = r.failed[0].second;
      continue;
    }
    if (!file_left) ++emptied_but_failed;
    if (r.bytes_freed != (file_left ? 0u : 3u) && untrue++ == 0) {
      first = fmt::format("replaced, {} bytes, folder left {}, file left {}", r.bytes_freed,
                          dir_left, file_left);
    }
  }
  EXPECT_TRUE(stdfs::exists(t / "outside/keep.bin"));
  EXPECT_GT(listed, 0) << emptied_but_failed << " " << other_failure;
  EXPECT_GT(emptied_but_failed, 0) << listed;
  EXPECT_EQ(other_failure, 0) << first;
  EXPECT_EQ(untrue, 0) << first;
}

TEST(RemoveTree, RefusesPathsWithoutAnEntryToRemove) {
  TempDir t;
  t.file("dir/x.bin", 1);
  for (const std::string& path : {(t / "dir/.").native(), (t / "dir/sub/..").native()}) {
    const auto outcome = fs::remove_tree(path);
    ASSERT_FALSE(outcome.has_value()) << path;
    EXPECT_EQ(outcome.error(), platform::os_error_text(EINVAL));
  }
  EXPECT_TRUE(stdfs::exists(t / "dir/x.bin"));
}

}  // namespace
}  // namespace kestrune::engine
