// init_rules, get_category_metadata and reset_allowed_paths.
#include "command_support.h"

namespace kestrune::commands {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempDir;
using testing::write_rules;

// The second category has no name or description; the expected metadata shows a name built from
// its key ("xcode_things" becomes "Xcode Things") and no description at all.
constexpr const char* kTwoCategories =
    "version: 2\n"
    "user_caches:\n"
    "  name: User Caches\n"
    "  description: Per-user caches\n"
    "  rules: []\n"
    "xcode_things:\n"
    "  rules: []\n";

// init_rules replaces the whole catalogue when it succeeds and leaves it unchanged when it fails.
TEST(StateCommandsTest, InitRulesLoadsReplacesAndKeepsTheCatalogueOnFailure) {
  TempDir dir;
  Harness h(testing::with_resources(write_rules(dir.path(), kTwoCategories)));
  EXPECT_EQ(h.err("get_category_metadata"), "Rules not initialized");
  EXPECT_EQ(h.ok("init_rules"), nullptr);
  EXPECT_EQ(h.ok("get_category_metadata"),
            json::parse(R"({"user_caches":{"name":"User Caches","description":"Per-user caches"},
                            "xcode_things":{"name":"Xcode Things"}})"));

  // The earlier categories disappear: a reload replaces the catalogue and does not merge into it.
  write_rules(dir.path(), "version: 2\nother:\n  name: Other\n");
  EXPECT_EQ(h.ok("init_rules"), nullptr);
  EXPECT_EQ(h.ok("get_category_metadata"), json::parse(R"({"other":{"name":"Other"}})"));

  std::filesystem::remove(dir / "rules" / "cache_rules.yaml");
  const std::string unreadable = h.err("init_rules");
  EXPECT_TRUE(unreadable.starts_with("Failed to read rules file: ")) << unreadable;
  // A version other than 2 is refused; only the failure is checked here, not its text.
  write_rules(dir.path(), "version: 3\n");
  EXPECT_FALSE(h.call("init_rules"));
  write_rules(dir.path(), "version: [\n");
  EXPECT_TRUE(h.err("init_rules").starts_with("Failed to parse rules YAML: "));
  // After three failed reloads, the catalogue from the last successful load is still the one in
  // use.
  EXPECT_EQ(h.ok("get_category_metadata"), json::parse(R"({"other":{"name":"Other"}})"));
}

TEST(StateCommandsTest, InitRulesWithoutResourceDirectoryIsUnknownPath) {
  Harness h;
  // A harness built without a resource directory cannot locate the rules file.
  EXPECT_EQ(h.err("init_rules"), "unknown path");
}

TEST(StateCommandsTest, EmptyCatalogueHasEmptyMetadata) {
  TempDir dir;
  Harness h(testing::with_resources(write_rules(dir.path(), "version: 2\n")));
  EXPECT_EQ(h.ok("init_rules"), nullptr);
  EXPECT_EQ(h.ok("get_category_metadata"), json::object());
}

TEST(StateCommandsTest, ResetEmptiesBothSets) {
  Harness h;
  EXPECT_EQ(h.ok("reset_allowed_paths"), nullptr);
  // Filled directly through the state's write access, so this test needs no scan.
  h.state().allowed_paths.write()->insert("/a");
  h.state().preserve_root_paths.write()->insert("/a");
  EXPECT_EQ(h.ok("reset_allowed_paths"), nullptr);
  EXPECT_TRUE(h.state().allowed_paths.read()->empty());
  EXPECT_TRUE(h.state().preserve_root_paths.read()->empty());
}

}  // namespace
}  // namespace kestrune::commands
