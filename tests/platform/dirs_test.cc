// Per-user data and log directories, and resources beside the executable.
#include "platform/dirs.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

namespace fsys = std::filesystem;

// Saves one environment variable when constructed and restores it when destroyed, unsetting it if
// it was absent at first, so tests that change HOME or XDG_DATA_HOME leave the environment as they
// found it.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvGuard() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was unset, which is kept apart from a variable set to an empty string.
  std::optional<std::string> saved_;
};

#if !defined(__APPLE__)
TEST(DirsTest, DataAndLogDirectoriesFollowXdgDataHome) {
  EnvGuard home("HOME"), xdg("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset, the data folder is HOME/.local/share plus the name, and the logs go
  // in its logs subfolder.
  EXPECT_EQ(data_dir("app.kestrune").value(), "/home/someone/.local/share/app.kestrune");
  EXPECT_EQ(log_dir("app.kestrune").value(), "/home/someone/.local/share/app.kestrune/logs");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(data_dir("app.kestrune").value(), "/data/app.kestrune");
  EXPECT_EQ(log_dir("app.kestrune").value(), "/data/app.kestrune/logs");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(data_dir("app.kestrune").value(), "/home/someone/.local/share/app.kestrune");
}
#endif

TEST(DirsTest, ExecutableAndResourceDirectory) {
  auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fsys::exists(*exe));
  // Test programs live in <build>/tests; the build lays out <build>/share/kestrune.
  auto resources = resource_dir_of(fsys::path(KESTRUNE_BINARY_DIR) / "bin" / "kestrune");
  ASSERT_TRUE(resources) << resources.error();
  EXPECT_TRUE(fsys::exists(*resources / "rules" / "cache_rules.yaml"));
  // A path without the build layout next to it gives the text "unknown path".
  EXPECT_EQ(resource_dir_of("/nonexistent/bin/kestrune").error(), "unknown path");
}

}  // namespace
}  // namespace kestrune::platform
