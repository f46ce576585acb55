// Extraction of real tar.gz archives, including hostile ones.
#include "updater/archive_extract.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using kestrune::testing::TempDir;
using nlohmann::json;

class ArchiveExtract : public ::testing::Test {
 protected:
  std::expected<void, std::string> extract(const json& entries) {
    stdfs::path archive = dir_ / "archive.tar.gz";
    testing::make_tar(archive, entries);
    stdfs::create_directories(dest_);
    auto tree = extract_archive(testing::read_bytes(archive), dest_, max_unpacked_);
    if (!tree) return std::unexpected(tree.error());
    tree_ = std::move(*tree);
    return {};
  }
  TempDir dir_;
  stdfs::path dest_ = dir_ / "sandbox/dest";
  std::uint64_t max_unpacked_ = 1 << 20;
  UnpackedTree tree_;
};

TEST_F(ArchiveExtract, WritesEntriesWithoutTheTopFolderKeepingModesAndInnerLinks) {
  json entries = testing::release_entries("0.2.0");
  // Entries written as "./top/..." and a folder that only appears through its files.
  entries.push_back({{"name", "./kestrune-0.2.0/lib/deep/x.so"}, {"data", "x"}});
  entries.push_back({{"name", "kestrune-0.2.0/lib/alias.so"},
                     {"type", "symlink"},
                     {"link", "deep/../deep/x.so"}});
  entries.push_back({{"name", "kestrune-0.2.0/bin/again"},
                     {"type", "hardlink"},
                     {"link", "kestrune-0.2.0/bin/kestrune"}});
  ASSERT_TRUE(extract(entries).has_value());

  EXPECT_EQ(testing::tree(dest_),
            (std::vector<std::string>{
                "bin", "bin/again", "bin/kestrune", "kestrune-bundle.json", "lib", "lib/alias.so",
                "lib/deep", "lib/deep/x.so", "share", "share/kestrune", "share/kestrune/current",
                "share/kestrune/rules", "share/kestrune/rules/cache_rules.yaml"}));
  EXPECT_EQ(testing::run_program(dest_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_EQ(testing::read_file(dest_ / "lib/alias.so"), "x");
  EXPECT_EQ(stdfs::read_symlink(dest_ / "share/kestrune/current"), "rules");
  EXPECT_EQ(stdfs::hard_link_count(dest_ / "bin/kestrune"), 2u);

  // Created folders get 0777 less the file-creation mask.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((dest_ / "lib/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(ArchiveExtract, RefusesEntriesThatWouldReachOutsideTheFolder) {
  struct Case {
    json entry;
    const char* error_part;
  };
  const Case cases[] = {
      {{{"name", "top/../../escaped"}, {"data", "x"}}, "has a `..` component"},
      {{{"name", "top/bin/../../../escaped"}, {"data", "x"}}, "has a `..` component"},
      {{{"name", "/tmp/escaped-absolute"}, {"data", "x"}}, "has an absolute path"},
      {{{"name", "top/link"}, {"type", "symlink"}, {"link", "../../escaped"}},
       "points outside the bundle"},
      {{{"name", "top/link"}, {"type", "symlink"}, {"link", "/etc/passwd"}},
       "points outside the bundle"},
      {{{"name", "top/hard"}, {"type", "hardlink"}, {"link", "top/../../../etc/passwd"}},
       "has a `..` component"},
      {{{"name", "top/hard"}, {"type", "hardlink"}, {"link", "other/file"}},
       "points outside the bundle"},
      // Nothing but folders, files and links: never a device node or a FIFO, which the
      // administrator route would otherwise place as root.
      {{{"name", "top/null"}, {"type", "chr"}},
       "is a character device, which an update may not hold"},
      {{{"name", "top/disk"}, {"type", "blk"}}, "is a block device, which an update may not hold"},
      {{{"name", "top/pipe"}, {"type", "fifo"}}, "is a FIFO, which an update may not hold"},
      // The archive's content lies in its one top-level folder.
      {{{"name", "loose-file"}, {"data", "x"}}, "outside the archive's single top-level folder"},
      {{{"name", "second/bin/kestrune"}, {"data", "x"}},
       "outside the archive's single top-level folder"},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    dest_ = fresh / "sandbox/dest";
    auto result = extract(json::array({{{"name", "top/"}, {"type", "dir"}}, c.entry}));
    ASSERT_FALSE(result.has_value()) << c.entry.dump();
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    // Nothing beside the destination folder.
    EXPECT_EQ(testing::tree(fresh / "sandbox"), std::vector<std::string>{"dest"}) << c.entry.dump();
  }
  EXPECT_FALSE(stdfs::exists("/tmp/escaped-absolute"));
}

TEST_F(ArchiveExtract, RefusesWritingThroughALinkAndLinksThatEscapeThroughOthers) {
  // "top/d/up" points to the extraction folder itself (inside); "top/esc" then climbs
  // above it through that link, although its own text looks harmless.
  auto chained = extract(json::array({
      {{"name", "top/d/"}, {"type", "dir"}},
      {{"name", "top/d/up"}, {"type", "symlink"}, {"link", ".."}},
      {{"name", "top/esc"}, {"type", "symlink"}, {"link", "d/up/d/up/.."}},
  }));
  ASSERT_FALSE(chained.has_value());
  EXPECT_NE(chained.error().find("`esc` points outside the bundle"), std::string::npos)
      << chained.error();

  TempDir fresh;
  dest_ = fresh / "sandbox/dest";
  stdfs::create_directories(fresh / "sandbox/outside");
  auto through = extract(json::array({
      {{"name", "top/"}, {"type", "dir"}},
      {{"name", "top/out"}, {"type", "symlink"}, {"link", "."}},
      {{"name", "top/out/file"}, {"data", "inside after all"}},
  }));
  // Writing below a link is refused by the writer even when the link stays inside.
  EXPECT_FALSE(through.has_value());
  EXPECT_EQ(testing::tree(fresh / "sandbox/outside"), std::vector<std::string>{});
}

// A small archive may expand to far more than it holds: the unpacked bytes are capped,
// and a file past the cap is never started.
TEST_F(ArchiveExtract, RefusesAnArchiveThatUnpacksPastTheLimit) {
  max_unpacked_ = 3'000'000;
  auto result = extract(json::array({
      {{"name", "top/a"}, {"zeros", 2'000'000}},
      {{"name", "top/b"}, {"zeros", 2'000'000}},
  }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the update unpacks to more than the limit of 3000000 bytes");
  EXPECT_EQ(testing::tree(dest_), std::vector<std::string>{"a"});
}

// A write the file system cuts short (here the file-size limit of a child process; a full
// disk alike) is a failure, never a shorter file reported as unpacked.
TEST_F(ArchiveExtract, AShortWriteIsAFailure) {
  stdfs::path file = dir_ / "archive.tar.gz";
  testing::make_tar(file, json::array({{{"name", "top/big"}, {"zeros", 3'000'000}}}));
  const auto bytes = testing::read_bytes(file);
  stdfs::create_directories(dest_);
  const std::string out = kestrune::testing::run_in_child([&] {
                            signal(SIGXFSZ, SIG_IGN);
                            struct rlimit limit = {1'000'000, 1'000'000};
                            setrlimit(RLIMIT_FSIZE, &limit);
                            auto result = extract_archive(bytes, dest_, std::uint64_t{1} << 30);
                            return result ? std::string("unpacked") : result.error();
                          }).text;
  EXPECT_EQ(out, "failed to unpack `top/big`: File too large (os error 27)");
}

// A sparse entry comes in pieces with holes between them and after the last: each piece
// lands at its own offset, and the file keeps its whole length.
TEST_F(ArchiveExtract, WritesASparseFileWithItsHoles) {
  const stdfs::path source = dir_ / "source/top/sparse";
  testing::write_file(source, "head");
  {
    std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(1 << 20);
    file << "middle";
  }
  stdfs::resize_file(source, 3 << 20);
  stdfs::path archive = dir_ / "sparse.tar.gz";
  testing::run(fmt::format("tar -C '{}' --sparse -czf '{}' top", (dir_ / "source").string(),
                           archive.string()));
  ASSERT_LT(stdfs::file_size(archive), 1024u);  // the holes are not in the archive
  stdfs::create_directories(dest_);
  auto tree = extract_archive(testing::read_bytes(archive), dest_, 1 << 23);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(testing::read_file(dest_ / "sparse"), testing::read_file(source));
}

TEST_F(ArchiveExtract, ReportsDataThatIsNotAGzipTar) {
  stdfs::create_directories(dest_);
  std::string text = "definitely not an archive";
  auto result = extract_archive(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), dest_, 1 << 20);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("failed to read the archive"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace kestrune::updater
