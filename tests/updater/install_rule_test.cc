// The install rule: `cmake --install` into a prefix whose name holds a blank and whose
// parent is missing, as root under a strict file-creation mask; then the files it lists in
// its manifest are removed again.
#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using kestrune::testing::TempDir;

// The arguments of a desktop entry's Exec value, unquoted as the Desktop Entry
// specification says (after the file's own string escapes).
std::vector<std::string> exec_arguments(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    text += value[i];
  }
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      current += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !current.empty()) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  if (any || !current.empty()) args.push_back(current);
  return args;
}

std::string value_of(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

TEST(InstallRule, ListsEveryFileWithExplicitModesAndQuotesExec) {
  if (geteuid() != 0) GTEST_SKIP() << "the mode checks are for a root install";
  TempDir dir;
  // The prefix's parent is missing too: the install makes it, and gives it 0755 as well.
  const stdfs::path prefix = dir / "my apps/my prefix $HOME \"x\"";
  testing::run(fmt::format("umask 027 && cmake --install '{}' --prefix '{}' >/dev/null",
                           KESTRUNE_BINARY_DIR, prefix.string()));
  struct stat parent {};
  ASSERT_EQ(lstat((dir / "my apps").c_str(), &parent), 0);
  EXPECT_EQ(parent.st_mode & 07777, 0755u) << "the prefix's missing parent";

  // Every installed directory 0755, every file 0644 or (programs) 0755, whatever the mask.
  for (const auto& entry : stdfs::recursive_directory_iterator(prefix)) {
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    const std::string name = entry.path().lexically_relative(prefix).string();
    if (S_ISLNK(st.st_mode)) continue;
    const bool program =
        name == "lib/kestrune/bin/kestrune" || name == "lib/kestrune/bin/kestrune-helper";
    const mode_t want = S_ISDIR(st.st_mode) || program ? 0755 : 0644;
    EXPECT_EQ(st.st_mode & 07777, want) << name;
  }

  const std::string entry = testing::read_file(prefix / "share/applications/kestrune.desktop");
  EXPECT_EQ(exec_arguments(value_of(entry, "Exec")),
            std::vector<std::string>{(prefix / "bin/kestrune").string()})
      << entry;
  EXPECT_EQ(value_of(entry, "Categories"), "Utility;FileTools;");
  EXPECT_EQ(stdfs::read_symlink(prefix / "bin/kestrune"), "../lib/kestrune/bin/kestrune");

  // Removing what the manifest lists leaves nothing but empty folders.
  std::istringstream manifest(
      testing::read_file(stdfs::path(KESTRUNE_BINARY_DIR) / "install_manifest.txt"));
  for (std::string line; std::getline(manifest, line);) {
    ASSERT_TRUE(line.starts_with(prefix.string() + "/")) << line;
    ASSERT_TRUE(stdfs::remove(line)) << line;
  }
  std::vector<std::string> left;
  for (const auto& entry : stdfs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      left.push_back(entry.path().lexically_relative(prefix).string());
    }
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::updater
