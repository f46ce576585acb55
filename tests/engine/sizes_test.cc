#include "engine/sizes.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "engine/fs/scan_events.h"
#include "engine/fs/tree_size.h"
#include "support/run_unprivileged.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace kestrune::engine {
namespace {

using kestrune::testing::TempDir;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace stdfs = std::filesystem;

CacheLocation at(stdfs::path path, std::uint64_t size = 0) {
  CacheLocation l;
  l.path = std::move(path);
  l.size = size;
  l.exists = true;
  return l;
}

// The reference: every regular file below `root` by its own type, summed.
std::uint64_t reference_size(const stdfs::path& root) {
  std::uint64_t total = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
  }
  return total;
}

TEST(MeasureTree, RegularFilesOnlyHardLinksPerEntryLinksNotFollowed) {
  TempDir t;
  const auto small = t.file("loc/ten", 10);
  t.file("outside/big", 1'000'000);
  t.link("loc/to-big", t / "outside/big");
  t.link("loc/to-outside", t / "outside");
  stdfs::create_hard_link(small, t / "loc/ten-again");
  ::mkfifo((t / "loc/fifo").c_str(), 0600);
  EXPECT_EQ(measure_paths({t / "loc"})[0], 20u);

  // The location's own path is followed when it is a link to a directory.
  t.link("loc-link", t / "loc");
  EXPECT_EQ(measure_paths({t / "loc-link"})[0], 20u);
  // A regular file measures itself, a link to a file nothing, a missing path 0.
  EXPECT_EQ(measure_paths({small})[0], 10u);
  EXPECT_EQ(measure_paths({t / "loc/to-big"})[0], 0u);
  EXPECT_EQ(measure_paths({t / "vanished"})[0], 0u);
}

// A removal leaves every mount point inside a tree in place, so sizes skip whatever is
// mounted there: a folder over a folder, and a file over a file too. Tree: 7 + 5 bytes,
// with 1,000 bytes mounted over the 5-byte file or over an empty folder.
TEST(MeasureTree, EntriesOnAnotherMountCountNothing) {
  struct Row {
    const char* name;
    const char* source;  // what is mounted
    const char* target;  // where, in the tree
    std::uint64_t size;
  };
  const Row rows[] = {
      {"file over a file", "big.bin", "tree/b.bin", 7},
      {"folder over a folder", "bigdir", "tree/d", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = kestrune::testing::in_sandbox([&](const stdfs::path& box) -> std::string {
      const auto make = [&](const char* name, std::size_t size) {
        stdfs::create_directories((box / name).parent_path());
        std::ofstream(box / name) << std::string(size, 'x');
      };
      make("tree/a.bin", 7);
      make("tree/b.bin", 5);
      stdfs::create_directories(box / "tree/d");
      make("big.bin", 1000);
      make("bigdir/c.bin", 1000);
      if (!kestrune::testing::bind_mount(box / row.source, box / row.target)) return "no mount";
      return fmt::format("{} {} {}", fs::tree_size(box / "tree"),
                         measure_paths({box / "tree"}).at(0),
                         measure_locations({at(box / "tree")}, {}).at(0));
    });
    if (run.text == kestrune::testing::kNoSandbox) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(run.text, fmt::format("{0} {0} {0}", row.size));
  }
}

TEST(MeasureTree, UnreadableEntriesCountNothing) {
  TempDir t;
  t.file("loc/visible", 3);
  t.file("loc/locked/hidden", 100);
  ::chmod((t / "loc/locked").c_str(), 0);
  const std::string out =
      testing::run_unprivileged([&] { return std::to_string(measure_paths({t / "loc"})[0]); });
  EXPECT_EQ(out, "3");
}

TEST(MeasureLocations, ParallelSizesMatchAWalkOfEachTreeAndReportOncePerLocation) {
  TempDir t;
  // A wide tree, a chain deeper than the handles kept open, and an empty directory.
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 8; ++j) t.file(fmt::format("wide/d{}/e{}/f", i, j), i * 10 + j + 1);
  }
  std::string chain = "deep";
  for (int i = 0; i < 60; ++i) {
    chain += "/c";
    t.file(chain + "/f", 2);
  }
  t.dir("empty");
  t.file(std::string("odd\xFFname/f"), 9);

  std::vector<CacheLocation> locs = {at(t / "wide"),    at(t / "deep"),
                                     at(t / "empty"),   at("managed://docker/build_cache", 777),
                                     at(t / "wide/d3"), at(t / std::string("odd\xFFname")),
                                     at(t / "gone")};
  locs[3].managed_strategy = "docker";
  std::mutex m;
  std::multiset<std::size_t> reported;
  const auto sizes = measure_locations(locs, [&](std::size_t i, std::uint64_t) {
    std::lock_guard lock(m);
    reported.insert(i);
  });
  EXPECT_EQ(sizes[0], reference_size(t / "wide"));
  EXPECT_EQ(sizes[1], 120u);
  EXPECT_EQ(measure_paths({t / "deep"})[0], 120u);  // the same chain given as a plain path
  EXPECT_EQ(sizes[2], 0u);
  EXPECT_EQ(sizes[3], 777u);  // kept, nothing read
  EXPECT_EQ(sizes[4], reference_size(t / "wide/d3"));
  EXPECT_EQ(sizes[5], 9u);
  EXPECT_EQ(sizes[6], 0u);
  EXPECT_EQ(reported, (std::multiset<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

// Each location is identified by what its path names when the scan looks at it, so a
// removal with administrator rights can tell it again: the folder walked, a folder the
// scan may not open, a file, a link's target; nothing for a path where nothing is.
TEST(MeasureLocations, IdentitiesNameWhatEachPathNamed) {
  TempDir t;
  t.file("walked/f", 1);
  t.file("locked/f", 1);
  ::chmod((t / "locked").c_str(), 0700);
  t.file("file.bin", 2);
  std::filesystem::create_symlink(t / "walked", t / "link");
  const std::vector<CacheLocation> locs = {at(t / "walked"), at(t / "locked"), at(t / "file.bin"),
                                           at(t / "link"), at(t / "gone")};
  const auto id = [](const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("none");
    return fmt::format("{}:{}", st.st_dev, st.st_ino);
  };
  const std::string out = testing::run_unprivileged([&] {
    std::vector<std::optional<FileIdentity>> identities;
    (void)measure_locations(locs, {}, &identities);
    std::string text;
    for (const auto& identity : identities) {
      text += identity ? fmt::format("{}:{} ", identity->device, identity->inode) : "none ";
    }
    return text;
  });
  ::chmod((t / "locked").c_str(), 0755);
  EXPECT_EQ(out, fmt::format("{} {} {} {} none ", id(t / "walked"), id(t / "locked"),
                             id(t / "file.bin"), id(t / "walked")));
}

TEST(MeasureAndRelate, OneSizeMessagePerLocationThenSizesByPosition) {
  TempDir t;
  t.file("r/a/x", 30);
  t.file("r/b/y", 20);
  t.file("r/rest", 50);
  std::vector<CacheLocation> locs = {at(t / "r"), at(t / "r/a"), at(t / "r/b"),
                                     at("managed://docker/dangling_images", 5)};
  locs[3].managed_strategy = "docker";
  testing::EventLog log;
  ScanResult result;
  measure_and_relate(locs, {t / "r"}, log.throttle(), result);
  const std::string r = (t / "r").native();
  EXPECT_THAT(log.lines(), UnorderedElementsAre("size " + r + " 100", "size " + r + "/a 30",
                                                "size " + r + "/b 20",
                                                "size managed://docker/dangling_images 5"));
  EXPECT_EQ(locs[0].size, 100u);
  EXPECT_EQ(locs[1].size, 30u);
  EXPECT_EQ(result.parent_map.size(), 2u);
  EXPECT_EQ(result.other_sizes.at(t / "r"), 50u);
}

// A root's size holds only what its own walk reached: no other mount and no link below
// it. A child location behind a mount point or a link is measured on its own, but the
// root's uncovered rest subtracts only the children its size counted. Run as root in a
// private mount namespace.
TEST(MeasureAndRelate, UncoveredRestSubtractsOnlyWhatTheRootCounted) {
  const auto run = kestrune::testing::in_sandbox([](const stdfs::path& box) -> std::string {
    auto make = [](const stdfs::path& p, std::size_t size) {
      stdfs::create_directories(p.parent_path());
      std::ofstream(p) << std::string(size, 'x');
    };
    make(box / "r/own.bin", 20);
    make(box / "r/sub/s.bin", 30);
    make(box / "elsewhere/e.bin", 30);
    stdfs::create_directory_symlink(box / "elsewhere", box / "r/link");
    stdfs::create_directories(box / "r/mnt");
    if (!kestrune::testing::mount_tmpfs(box / "r/mnt")) return "mount failed";
    make(box / "r/mnt/m.bin", 30);
    std::vector<CacheLocation> locs = {at(box / "r"), at(box / "r/mnt"), at(box / "r/link"),
                                       at(box / "r/sub")};
    testing::EventLog log;
    ScanResult result;
    measure_and_relate(locs, {box / "r"}, log.throttle(), result);
    const auto other = result.other_sizes.find(box / "r");
    return fmt::format("sizes {} {} {} {}, children {}, uncovered {}", locs[0].size, locs[1].size,
                       locs[2].size, locs[3].size, result.parent_map.size(),
                       other == result.other_sizes.end() ? "none" : std::to_string(other->second));
  });
  if (run.text == kestrune::testing::kNoSandbox) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(run.text, "sizes 50 30 30 30, children 3, uncovered 20");
}

struct RelateCase {
  const char* label;
  std::vector<std::pair<std::string, std::uint64_t>> locations;
  std::vector<const char*> roots;
  std::map<stdfs::path, stdfs::path> parents;
  std::map<stdfs::path, std::uint64_t> uncovered;
};

constexpr std::uint64_t kExa115 = 1'150'000'000'000'000'000;

std::vector<std::pair<std::string, std::uint64_t>> saturating_case() {
  std::vector<std::pair<std::string, std::uint64_t>> locations = {{"/r", 17 * (kExa115 / 16)}};
  std::string path = "/r";
  for (int i = 0; i < 17; ++i) locations.emplace_back(path += "/c", kExa115);
  return locations;
}

std::map<stdfs::path, stdfs::path> saturating_parents() {
  std::map<stdfs::path, stdfs::path> parents;
  std::string path = "/r";
  for (int i = 0; i < 17; ++i) parents[path += "/c"] = "/r";
  return parents;
}

TEST(ParentMapAndUncovered, FollowTheRootsInOrder) {
  const RelateCase cases[] = {
      {"children cover part",
       {{"/r", 100}, {"/r/a", 30}, {"/r/b", 20}},
       {"/r"},
       {{"/r/a", "/r"}, {"/r/b", "/r"}},
       {{"/r", 50}}},
      {"children cover all",
       {{"/r", 100}, {"/r/a", 60}, {"/r/b", 50}},
       {"/r"},
       {{"/r/a", "/r"}, {"/r/b", "/r"}},
       {}},
      {"no children", {{"/r", 100}}, {"/r"}, {}, {{"/r", 100}}},
      {"empty root", {{"/r", 0}}, {"/r"}, {}, {}},
      {"outer root first",
       {{"/r", 100}, {"/r/a", 40}, {"/r/a/x", 10}},
       {"/r", "/r/a"},
       {{"/r/a/x", "/r"}},
       {{"/r", 90}, {"/r/a", 40}}},
      {"inner root first",
       {{"/r", 100}, {"/r/a", 40}, {"/r/a/x", 10}},
       {"/r/a", "/r"},
       {{"/r/a/x", "/r/a"}},
       {{"/r/a", 30}, {"/r", 100}}},
      {"sibling prefix is not inside", {{"/r", 10}, {"/rx/y", 5}}, {"/r"}, {}, {{"/r", 10}}},
      {"listed twice counts once",
       {{"/r", 100}, {"/r/a", 30}, {"/r/a", 30}},
       {"/r"},
       {{"/r/a", "/r"}},
       {{"/r", 70}}},
      {"spellings compared by component",
       {{"/r/", 100}, {"/r//a", 30}, {"/r/./a/", 30}},
       {"/r", "/r/"},
       {{"/r//a", "/r"}},
       {{"/r", 70}}},
      {"nested children both counted",
       {{"/r", 100}, {"/r/a", 60}, {"/r/a/b", 50}},
       {"/r"},
       {{"/r/a", "/r"}, {"/r/a/b", "/r"}},
       {}},
      {"no roots", {{"/r", 100}, {"/r/a", 1}}, {}, {}, {}},
      // 17 children of 1.15 EB each pass 2^64: the covered sum stops at the largest count
      // instead of wrapping to a small one, so the root is fully covered.
      {"covered sum saturates", saturating_case(), {"/r"}, saturating_parents(), {}},
  };
  for (const auto& c : cases) {
    std::vector<CacheLocation> locs;
    for (const auto& [p, s] : c.locations) locs.push_back(at(p, s));
    std::vector<stdfs::path> roots(c.roots.begin(), c.roots.end());
    const auto parents = build_parent_map(locs, roots);
    EXPECT_EQ(parents, c.parents) << c.label;
    EXPECT_EQ(uncovered_sizes(locs, roots, parents), c.uncovered) << c.label;
  }
}

}  // namespace
}  // namespace kestrune::engine
