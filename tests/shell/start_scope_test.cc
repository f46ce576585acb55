// The stored folders that start-up admits to the file-system scope.
#include "shell/start_scope.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::shell {
namespace {

namespace fsys = std::filesystem;

// Only existing folders other than "/" are admitted; of the rest, a path where nothing is
// is known as gone, so the page can mark it missing, and everything else is outside.
TEST(StartScope, OnlyExistingDirectoriesOtherThanTheRootAreAdmitted) {
  kestrune::testing::TempDir temp;
  const fsys::path root = fsys::canonical(temp.path());
  fsys::create_directories(root / "proj" / "sub");
  std::ofstream(root / "file") << "x";
  fsys::create_symlink(root / "file", root / "link-to-file");
  fsys::create_symlink(root / "proj", root / "link-to-proj");
  fsys::create_symlink("/", root / "link-to-root");
  struct Row {
    std::string stored;
    std::optional<fsys::path> admitted;
    bool gone = false;
  } rows[] = {
      {(root / "proj").string(), root / "proj"},
      {(root / "proj/sub/../").string(), root / "proj"},
      {(root / "link-to-proj").string(), root / "proj"},
      {(root / "file").string(), std::nullopt},
      {(root / "link-to-file").string(), std::nullopt},
      {(root / "file/..").string(), std::nullopt, true},
      {(root / "missing").string(), std::nullopt, true},
      {(root / "missing/..").string(), std::nullopt, true},
      {"/", std::nullopt},
      {(root / "link-to-root").string(), std::nullopt},
      {(root / "proj/../../../../../../../../../../..").string(), std::nullopt},
      {"proj", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
      {(root / "proj").string() + std::string("\0/x", 3), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(start_scope_folder(row.stored), row.admitted) << row.stored;
    EXPECT_EQ(stored_folder_gone(row.stored), row.gone) << row.stored;
  }

  // From the settings file: the admitted folders are in the scope, the rest is not; a gone
  // one answers for itself only while nothing is there.
  const fsys::path settings = root / "settings.json";
  std::ofstream(settings) << R"({"projectDirectories": [")" << (root / "proj").string()
                          << R"(", "/", ")" << (root / "file").string() << R"(", ")"
                          << (root / "missing").string() << R"("]})";
  FsScope scope;
  admit_stored_folders(scope, settings, "projectDirectories");
  EXPECT_TRUE(scope.allows(root / "proj" / "sub"));
  EXPECT_FALSE(scope.allows(root / "file"));
  EXPECT_FALSE(scope.allows("/etc"));
  EXPECT_EQ(scope.resolve(root / "missing"), root / "missing");
  EXPECT_FALSE(scope.allows(root / "missing" / "below"));
  fsys::create_symlink("/etc", root / "missing");
  EXPECT_FALSE(scope.allows(root / "missing"));
}

}  // namespace
}  // namespace kestrune::shell
