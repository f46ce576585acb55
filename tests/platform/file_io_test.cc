// Whole-file reads and writes: bounded, never blocking on odd files, replaced in one step.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fsys = std::filesystem;

mode_t mode_of(const fsys::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(FileIo, WriteAllAndBoundedReadThroughAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  ASSERT_EQ(write_all(write_end.get(), "twelve bytes"), 0);
  write_end.reset();
  auto bytes = read_all(read_end.get(), 12);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "twelve bytes");

  ASSERT_EQ(::pipe(ends), 0);
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  ASSERT_EQ(write_all(write_end.get(), "thirteen byte"), 0);
  write_end.reset();
  auto over = read_all(read_end.get(), 12);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), EFBIG);
}

TEST(FileIo, ReadRegularFileRefusesWhatIsNoRegularFileAtOnce) {
  kestrune::testing::TempDir dir;
  const fsys::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fsys::path big = dir / "big";
  std::ofstream(big) << std::string(100, 'x');
  struct Row {
    fsys::path path;
    std::string error;
  } rows[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "absent", "No such file or directory (os error 2)"},
      {fsys::path(std::string("a\0b", 3)), std::string(kNulInPath)},
      {big, "file is larger than 99 bytes"},
  };
  for (const auto& row : rows) {
    auto bytes = read_regular_file(row.path, 99);
    ASSERT_FALSE(bytes) << row.path;
    EXPECT_EQ(bytes.error(), row.error) << row.path;
  }
  auto whole = read_regular_file(big, 100);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 100u);
}

TEST(FileIo, ReplaceFileKeepsModeWritesThroughLinksAndLeavesNoTemporaryFile) {
  kestrune::testing::TempDir dir;
  const fsys::path file = dir / "settings.json";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file(file, "new"));
  EXPECT_EQ(testing::read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);

  const fsys::path link = dir / "link.json";
  fsys::create_symlink("settings.json", link);
  ASSERT_TRUE(replace_file(link, "through the link"));
  EXPECT_TRUE(fsys::is_symlink(link));
  EXPECT_EQ(testing::read_file(file), "through the link");

  const fsys::path fresh = dir / "sub" / "fresh";
  fsys::create_directory(dir / "sub");
  ASSERT_TRUE(replace_file(fresh, "x", 0640));
  EXPECT_EQ(mode_of(fresh), 0640u);

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fsys::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // settings.json, link.json, sub: no temporary file stays
}

TEST(FileIo, ReplaceFileRefusesAFifoWithoutOpeningIt) {
  kestrune::testing::TempDir dir;
  const fsys::path fifo = dir / "results.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto replaced = replace_file(fifo, "bytes");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "not a regular file");
  EXPECT_FALSE(replace_file(dir / "missing" / "file", "bytes"));
}

}  // namespace
}  // namespace kestrune::platform
