// Temporary files and folders: unique, exclusive, owner-only, gone on every way out, and
// told apart from a dead process's leftovers by their lock.
#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fsys = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  kestrune::testing::TempDir temp_;
  const fsys::path& dir_ = temp_.path();
};

TEST_F(TempFileTest, CreatesOwnerOnlyFilesWithUniqueNamesAndRemovesThem) {
  std::set<fsys::path> names;
  fsys::path kept;
  {
    auto file = TempFile::create(dir_);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(
        std::regex_match(file->path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
    struct stat info {};
    ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(file->write_all("request bytes"));
    file->close();
    std::ifstream in(file->path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "request bytes");
    kept = file->path();
    for (int i = 0; i < 50; ++i) {
      auto other = TempFile::create(dir_);
      ASSERT_TRUE(other);
      EXPECT_TRUE(names.insert(other->path()).second);
    }
  }
  EXPECT_FALSE(fsys::exists(kept));
  EXPECT_TRUE(fsys::is_empty(dir_));
}

TEST_F(TempFileTest, RemoveIsIdempotentAndSurvivesAFileAlreadyDeleted) {
  auto file = TempFile::create(dir_);
  ASSERT_TRUE(file);
  fsys::remove(file->path());
  file->remove();
  file->remove();
  EXPECT_TRUE(fsys::is_empty(dir_));
  // A moved-from file removes nothing; the moved-to one owns the path.
  auto first = TempFile::create(dir_);
  ASSERT_TRUE(first);
  TempFile moved = std::move(*first);
  EXPECT_TRUE(fsys::exists(moved.path()));
}

TEST_F(TempFileTest, FailureNamesTheErrorAndTheTriedPath) {
  auto missing = TempFile::create(dir_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::regex_match(
      missing.error(),
      std::regex(
          R"(No such file or directory \(os error 2\) at path ".*/absent/\.tmp[A-Za-z0-9]{6}")")))
      << missing.error();
}

TEST_F(TempFileTest, DefaultsToTmpdir) {
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto file = TempFile::create();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path().parent_path(), dir_);
}

std::set<std::string> names_in(const fsys::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fsys::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A file under a temporary name is a leftover only once no process holds its lock; an
// unnamed one has no name until it is given one.
TEST_F(TempFileTest, TemporaryNamesAreLeftoversOnlyOnceTheirLockIsFree) {
  auto scratch = TempFile::create_unlinked(dir_);
  ASSERT_TRUE(scratch);
  ASSERT_TRUE(scratch->write_all("scratch"));
  EXPECT_TRUE(fsys::is_empty(dir_));

  auto named = TempFile::create_named(dir_, ".r.", 0600);
  ASSERT_TRUE(named);
  EXPECT_TRUE(
      std::regex_match(named->path().filename().string(), std::regex(R"(\.r\.[A-Za-z0-9]{6})")));
  remove_leftovers(dir_, ".r.");
  EXPECT_TRUE(fsys::exists(named->path()));
  UniqueFd held = named->release();  // the file stays, and so does the lock
  remove_leftovers(dir_, ".r.");
  EXPECT_EQ(names_in(dir_).size(), 1u);
  held.reset();
  remove_leftovers(dir_, ".r.");
  EXPECT_TRUE(fsys::is_empty(dir_));

  auto unnamed = TempFile::create_unnamed(dir_);
  if (!unnamed && TempFile::no_unnamed_files(unnamed.error())) GTEST_SKIP();
  ASSERT_TRUE(unnamed) << unnamed.error();
  ASSERT_TRUE(unnamed->write_all("text"));
  EXPECT_TRUE(fsys::is_empty(dir_));
  ASSERT_TRUE(unnamed->link_named(".r."));
  remove_leftovers(dir_, ".r.");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{unnamed->path().filename()});
  ASSERT_TRUE(unnamed->rename_over(dir_ / "final"));
  unnamed->remove();
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"final"});

  auto second = TempFile::create_unnamed(dir_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->link_as(dir_ / "final").error(), EEXIST);
  ASSERT_TRUE(second->link_as(dir_ / "other"));
  second->remove();
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"final", "other"}));
}

// A temporary folder goes with everything in it (a link inside is removed, not followed);
// a kept, marked one is a leftover once its lock is free.
TEST_F(TempFileTest, TemporaryFoldersGoWholeOrStayAsMarkedLeftovers) {
  std::ofstream(dir_ / "outside") << "stays";
  UniqueFd parent(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string kept_name;
  {
    auto gone = TempFolder::create(dir_, ".w-");
    ASSERT_TRUE(gone);
    EXPECT_EQ(fsys::status(gone->path()).permissions(), fsys::perms::owner_all);
    fsys::create_directories(gone->path() / "a" / "b");
    fsys::create_symlink(dir_ / "outside", gone->path() / "a" / "link");
    auto kept = TempFolder::create(dir_, ".w-");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->mark(".marker"));
    kept_name = kept->path().filename();
    EXPECT_FALSE(TempFolder::is_leftover(parent.get(), kept_name, ".marker"));
    kept->keep();
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"outside", kept_name}));
  EXPECT_TRUE(TempFolder::is_leftover(parent.get(), kept_name, ".marker"));
  EXPECT_FALSE(TempFolder::is_leftover(parent.get(), "outside", ".marker"));
}

}  // namespace
}  // namespace kestrune::platform
