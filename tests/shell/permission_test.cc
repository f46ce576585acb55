/*
 * Tests the fixed application grant, the splitting of plugin command keys, the opener's URL scope
 * and the file-system scope.
 */
#include "shell/permission.h"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

TEST(PermissionGrant, AllowsEveryCallOfThePageFromMainWindowOnly) {
  auto grant = PermissionGrant::application();
  const Caller page{"main", true};
  for (const char* key :
       {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|save",
        "plugin:dialog|open", "plugin:fs|stat", "plugin:opener|reveal_item_in_dir",
        "plugin:clipboard-manager|write_text", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:process|restart", "plugin:log|log"}) {
    EXPECT_TRUE(grant.allows(key, page)) << key;
    // Each granted key still needs both the "main" label and the second caller flag true.
    EXPECT_FALSE(grant.allows(key, {"main", false})) << key;
    EXPECT_FALSE(grant.allows(key, {"settings", true})) << key;
  }
  // Keys match exactly: a trailing space or a capital in the plugin name is refused, and so is a
  // bare command name.
  for (const char* key : {"plugin:process|exit", "plugin:fs|write_file", "plugin:fs|remove",
                          "plugin:clipboard-manager|read_text", "plugin:shell|execute",
                          "plugin:store|get ", "plugin:Store|get", "scan"}) {
    EXPECT_FALSE(grant.allows(key, page)) << key;
  }
}

TEST(PermissionGrant, CommandKeySplitsAtFirstBar) {
  // The plugin name runs from after "plugin:" to the first bar, keeping the hyphen in
  // "clipboard-manager"; text with no bar or no prefix gives no key.
  auto key = parse_command_key("plugin:clipboard-manager|write_text");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->plugin, "clipboard-manager");
  EXPECT_EQ(key->command, "write_text");
  EXPECT_FALSE(parse_command_key("plugin:nobar"));
  EXPECT_FALSE(parse_command_key("scan"));
}

TEST(PermissionGrant, OpenerScope) {
  auto grant = PermissionGrant::application();
  // Only the http, https, mailto and tel schemes pass, in any case; "https" without a colon has no
  // scheme at all.
  for (const char* url :
       {"https://example.com/a", "http://x", "mailto:a@b.c", "tel:+123", "HTTPS://example.com"}) {
    EXPECT_TRUE(grant.opener_allows(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https",
                          "kestrune://localhost/index.html", "/usr/bin/xterm"}) {
    EXPECT_FALSE(grant.opener_allows(url)) << url;
  }
}

TEST(FsScope, StartsEmptyAndGrowsWithPickedFolders) {
  FsScope scope;
  EXPECT_FALSE(scope.allows("/home/u/projects"));
  scope.allow_directory("/home/u/projects/");
  for (const char* p :
       {"/home/u/projects", "/home/u/projects/", "/home/u/projects/a/b", "/home/u//projects/./a"}) {
    EXPECT_TRUE(scope.allows(p)) << p;
  }
  // Matching goes by whole path components, so "projects2" is outside and ".." leading out is
  // refused; relative and empty paths never match.
  for (const char* p : {"/home/u", "/home/u/projects2", "/home/u/projects/../secret",
                        "/home/u/projects/a/../../x", "projects/a", ""}) {
    EXPECT_FALSE(scope.allows(p)) << p;
  }
}

}  // namespace
}  // namespace kestrune::shell
