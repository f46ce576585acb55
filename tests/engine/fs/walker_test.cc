/*
 * Walks real temporary trees and checks each yielded entry's depth and type, keyed by its path
 * relative to the root. The walk helper drains next() until it ends and keeps errors as messages.
 * It calls skip_subtree right after a listed directory is returned, so that directory's contents
 * are not listed. Tests cover the depth limit, links that are reported but not followed, and a
 * root that is a link, a file or missing. They also cover an unreadable directory, non-UTF-8
 * names, trees deeper than the handles kept open, and path splitting.
 */
#include "engine/fs/walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "support/run_unprivileged.h"
#include "support/temp_dir.h"

namespace kestrune::engine::fs {
namespace {

using kestrune::testing::TempDir;

// The root is keyed as ""; a path yielded twice keeps its last depth and type.
struct Seen {
  std::map<std::string, std::pair<std::size_t, EntryType>> entries;  // relative path
  std::vector<std::string> errors;
};

Seen walk(const std::filesystem::path& root, std::size_t max_depth,
          const std::vector<std::string>& skip = {},
          std::size_t max_handles = Walker::default_handles()) {
  Seen seen;
  Walker walker(root, max_depth, max_handles);
  const std::string prefix = root.native();
  while (auto item = walker.next()) {
    if (!item->has_value()) {
      seen.errors.push_back(item->error().message());
      continue;
    }
    const WalkEntry& e = **item;
    // Cuts the root prefix by byte count; min keeps substr in range should an entry path be
    // shorter than the root.
    std::string rel = e.path.native().substr(std::min(prefix.size(), e.path.native().size()));
    // Drops the separator left after the prefix, so a child of the root is keyed "a", not "/a".
    if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    seen.entries[rel] = {e.depth, e.type};
    // skip_subtree is called right after the matching entry is returned, before next() runs again.
    if (std::find(skip.begin(), skip.end(), rel) != skip.end()) walker.skip_subtree();
  }
  return seen;
}

TEST(Walker, DepthLimitTypesAndSkip) {
  TempDir t;
  t.file("a/b/c/deep.txt", 3);
  t.file("top.txt", 1);
  t.dir("skipped/inner");
  t.link("lnk", t / "a");

  // Depth 10 exceeds the tree's depth, so only the skip list and the link limit what is listed.
  const Seen all = walk(t.path(), 10, {"skipped"});
  EXPECT_TRUE(all.errors.empty());
  const std::map<std::string, std::pair<std::size_t, EntryType>> expected = {
      {"", {0, EntryType::Directory}},
      {"a", {1, EntryType::Directory}},
      {"a/b", {2, EntryType::Directory}},
      {"a/b/c", {3, EntryType::Directory}},
      {"a/b/c/deep.txt", {4, EntryType::Regular}},
      {"top.txt", {1, EntryType::Regular}},
      {"skipped", {1, EntryType::Directory}},  // returned, but not walked into
      {"lnk", {1, EntryType::Symlink}},        // returned as a link, never followed
  };
  EXPECT_EQ(all.entries, expected);

  // Directories at the maximum depth are returned but not listed.
  const Seen two = walk(t.path(), 2);
  EXPECT_TRUE(two.entries.contains("a/b"));
  EXPECT_FALSE(two.entries.contains("a/b/c"));

  // Depth 0 yields the root alone, even though it is a directory with children.
  const Seen zero = walk(t.path(), 0);
  EXPECT_EQ(zero.entries.size(), 1u);
}

TEST(Walker, RootGivenAsLinkIsDescendedButKeepsLinkType) {
  TempDir t;
  t.file("real/x.txt");
  // Following this link would add entries such as loop/x.txt, so a total of three entries shows it
  // was not followed.
  t.link("real/loop", t / "real");  // a loop below the root is never followed
  const auto root_link = t.link("root-link", t / "real");
  const Seen seen = walk(root_link, 10);
  EXPECT_TRUE(seen.errors.empty());
  // The root keeps the type of the link it was given, while its target's contents are listed.
  EXPECT_EQ(seen.entries.at("").second, EntryType::Symlink);
  EXPECT_EQ(seen.entries.at("x.txt").second, EntryType::Regular);
  EXPECT_EQ(seen.entries.at("loop").second, EntryType::Symlink);
  EXPECT_EQ(seen.entries.size(), 3u);
}

TEST(Walker, RootThatIsAFileOrMissing) {
  TempDir t;
  const auto f = t.file("plain.txt", 4);
  const Seen file = walk(f, 5);
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries.begin()->second.second, EntryType::Regular);

  const Seen missing = walk(t / "nope", 5);
  EXPECT_TRUE(missing.entries.empty());
  ASSERT_EQ(missing.errors.size(), 1u);
  // The whole message, down to "(os error 2)", is compared, so any change in how walker errors are
  // worded breaks this test.
  EXPECT_EQ(missing.errors[0], "IO error for operation on " + (t / "nope").string() +
                                   ": No such file or directory (os error 2)");
}

TEST(Walker, UnreadableDirectoryIsOneErrorAndTheWalkGoesOn) {
  TempDir t;
  t.file("locked/hidden.txt");
  t.file("open/visible.txt");
  ::chmod((t / "locked").c_str(), 0);
  const std::string out = kestrune::testing::run_unprivileged([&] {
    const Seen seen = walk(t.path(), 10);
    std::string s;
    for (const auto& e : seen.errors) s += "E:" + e + "\n";
    for (const auto& [rel, v] : seen.entries) s += "P:" + rel + "\n";
    return s;
  });
  // The folder itself is still returned as an entry, and listing it gives exactly this error;
  // nothing inside it appears.
  EXPECT_NE(out.find("E:IO error for operation on " + (t / "locked").string() +
                     ": Permission denied (os error 13)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("P:open/visible.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("P:locked\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

TEST(Walker, NamesWithInvalidUtf8AndDeepTrees) {
  TempDir t;
  t.file(std::string("bad\xFFname/f"), 2);
  std::string deep;
  // Seventy "d/" levels put the leaf at depth 71, within the limit of 200 but past the handles
  // kept open.
  for (int i = 0; i < 70; ++i) deep += "d/";  // deeper than the handles kept open
  t.file(deep + "leaf", 1);
  const Seen seen = walk(t.path(), 200);
  EXPECT_TRUE(seen.errors.empty());
  EXPECT_TRUE(seen.entries.contains(std::string("bad\xFFname/f")));
  EXPECT_TRUE(seen.entries.contains(deep + "leaf"));
}

// With two handles the walk lets its shallower directories go and takes them back on the
// way up: a branching tree gives exactly the entries of an unbounded walk.
TEST(Walker, BoundedHandlesSeeTheWholeTree) {
  TempDir t;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b)
      t.file("x" + std::to_string(a) + "/y/z" + std::to_string(b) + "/w/f");
  }
  const Seen wide = walk(t.path(), 10);
  // A limit of two handles forces the walker to release directories and reopen them.
  const Seen narrow = walk(t.path(), 10, {}, 2);
  EXPECT_TRUE(narrow.errors.empty());
  EXPECT_EQ(narrow.entries, wide.entries);
  // Count: the root, then for each of 3 x-folders the x and its y (2), plus for each of 3
  // z-folders the z, w and f (3 each), gives 1 + 3 × (2 + 9) = 34.
  EXPECT_EQ(wide.entries.size(), 1u + 3 * (2 + 3 * 3));
}

// Trailing slashes and "." are ignored and doubled slashes collapse. "/" and "" have neither part,
// "/a/.." has a parent but no name, and a bare relative name has an empty parent.
TEST(PathParts, LastComponentAndParent) {
  struct Case {
    const char* path;
    std::optional<std::string_view> name, parent;
  } cases[] = {
      {"/a/b", "b", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a/b/.", "b", "/a"},
      {"/a//b", "b", "/a"},
      {"/a", "a", "/"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/a/..", std::nullopt, "/a"},
      {"rel", "rel", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_component(c.path), c.name) << c.path;
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
  }
}

}  // namespace
}  // namespace kestrune::engine::fs
