// The tests' temporary folder: it goes with everything in it whatever a test left inside,
// never touches what a link inside points to, and a locked directory refuses removals
// with the text the tests expect.
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace kestrune::testing {
namespace {

namespace stdfs = std::filesystem;

mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(TempDir, GoesWithUnreadableAndLockedFoldersButLeavesWhatLinksPointTo) {
  TempDir outside;
  outside.text("keep/data.txt", "kept");
  ::chmod((outside / "keep").c_str(), 0700);

  std::optional<TempDir> temp(std::in_place);
  const stdfs::path where = temp->path();
  temp->file("closed/inner/deep/x.bin", 10);
  ::chmod((*temp / "closed/inner/deep").c_str(), 0);
  ::chmod((*temp / "closed/inner").c_str(), 0);
  ::chmod((*temp / "closed").c_str(), 0);
  temp->file("locked/y.bin", 3);
  const bool locked = temp->lock(*temp / "locked");
  temp->link("to-outside", outside / "keep");
  temp->link("closed-link", outside / "keep");
  ::chmod(where.c_str(), 0500);
  temp.reset();

  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(where))) << "locked: " << locked;
  EXPECT_EQ(mode_of(outside / "keep"), 0700u);
  EXPECT_TRUE(stdfs::exists(outside / "keep/data.txt"));
}

TEST(TempDir, RemovingInsideALockedDirectoryFailsWithTheLockText) {
  TempDir temp;
  const auto file = temp.file("locked/y.bin", 3);
  KESTRUNE_LOCK_OR_SKIP(temp, temp / "locked");
  ASSERT_NE(::unlink(file.c_str()), 0);
  EXPECT_EQ(platform::os_error_text(errno), TempDir::lock_error());
  EXPECT_NE(::mkdir((temp / "locked/new").c_str(), 0755), 0);
  EXPECT_TRUE(stdfs::exists(file));
}

}  // namespace
}  // namespace kestrune::testing
