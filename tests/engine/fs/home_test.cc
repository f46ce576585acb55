/*
 * Checks home lookup and tilde expansion against a controlled HOME. A fixture saves the variable
 * before each test and restores or unsets it afterwards, so tests may set, empty or remove it
 * freely. Expansion touches only a leading "~" standing alone or before "/". It falls back to the
 * account database when HOME is empty or unset, and leaves the path as given when the home is not
 * valid UTF-8.
 */
#include "engine/fs/home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace kestrune::engine::fs {
namespace {

class HomeEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Empty when HOME was unset at SetUp, which makes TearDown unset it again rather than set it to
  // an empty value.
  std::optional<std::string> saved_;
};

TEST_F(HomeEnv, ExpandsOnlyALeadingTildeAlone) {
  ::setenv("HOME", "/home/u", 1);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"~", "/home/u"},
      {"~/Library/Caches", "/home/u/Library/Caches"},
      {"~other/x", "~other/x"},
      {"/abs/~/x", "/abs/~/x"},
      {"~~", "~~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tilde(c.in), c.out) << c.in;
}

TEST_F(HomeEnv, FallsBackToTheAccountDatabaseAndKeepsPathsWhenNotUtf8) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_directory(), std::string(pw->pw_dir));
  ::unsetenv("HOME");
  EXPECT_EQ(expand_tilde("~/x"), std::string(pw->pw_dir) + "/x");

  ::setenv("HOME", "/home/\xFF", 1);
  EXPECT_EQ(expand_tilde("~/x"), "~/x");
}

}  // namespace
}  // namespace kestrune::engine::fs
