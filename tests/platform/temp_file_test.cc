// Request files: unique, exclusive, owner-only, and gone on every way out.
#include "platform/temp_file.h"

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

}  // namespace
}  // namespace kestrune::platform
