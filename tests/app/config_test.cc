#include "app/config.h"

#include <filesystem>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/context.h"
#include "platform/dirs.h"
#include "support/file_text.h"

namespace kestrune::app {
namespace {

// The compiled-in updater settings are ones the updater can use: one HTTPS feed without
// placeholders, and a key that decodes as a minisign public-key file (a comment line and
// an "Ed" key line of 42 bytes).
TEST(AppConfig, UpdaterSettingsAreUsable) {
  const AppConfig& c = app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest/update.json"));
  EXPECT_EQ(c.updater.endpoints[0].find('{'), std::string::npos);

  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  gsize size = 0;
  guchar* decoded = g_base64_decode(c.updater.pubkey.c_str(), &size);
  std::string text(reinterpret_cast<char*>(decoded), size);
  g_free(decoded);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  auto line = text.find('\n');
  ASSERT_NE(line, std::string::npos);
  gsize key_size = 0;
  guchar* key = g_base64_decode(text.substr(line + 1).c_str(), &key_size);
  EXPECT_EQ(key_size, 42u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 2), "Ed");
  g_free(key);
}

// The version as the file VERSION says it when the test runs.
std::string version_file_text() {
  const std::string text = testing::read_file(KESTRUNE_SOURCE_DIR "/VERSION");
  return text.substr(0, text.find('\n'));
}

TEST(AppConfig, ProgramAndPageCarryTheVersionOfTheVersionFile) {
  const std::string version = version_file_text();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(app_config().version, version);
  // The built page: the version is put into its script by the page's build.
  bool found = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(KESTRUNE_SOURCE_DIR "/ui/dist/assets")) {
    if (entry.path().extension() != ".js") continue;
    const std::string text = testing::read_file(entry.path());
    for (const char quote : {'"', '\'', '`'}) {
      found = found || text.find(quote + version + quote) != std::string::npos;
    }
  }
  EXPECT_TRUE(found) << "no script of ui/dist carries the text " << version;
}

TEST(AppConfig, IdentifierNamesDataAndLogDirectories) {
  const std::string id = app_config().identifier;
  auto data = platform::data_dir(id);
  auto logs = platform::log_dir(id);
  ASSERT_TRUE(data && logs);
  EXPECT_EQ(data->filename(), id);
  EXPECT_NE(logs->string().find(id), std::string::npos);
}

TEST(AppContext, BuiltFromConfiguration) {
  const shell::EmbeddedAsset none[] = {{"/index.html", "x"}};
  auto built = build_context(app_config(), none);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->package.name, app_config().product_name);
  EXPECT_EQ(built->package.version, updater::parse_semver(version_file_text()));
  EXPECT_EQ(built->shell.window.title, app_config().window.title);
  // The window icon is icons/32x32.png, decoded: clear in the corner, the teal disc in
  // the middle.
  EXPECT_EQ(built->shell.icon.width, 32);
  EXPECT_EQ(built->shell.icon.height, 32);
  ASSERT_EQ(built->shell.icon.rgba.size(), 4096u);
  EXPECT_EQ(built->shell.icon.rgba[3], 0);
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(std::vector<int>(built->shell.icon.rgba.begin() + centre,
                             built->shell.icon.rgba.begin() + centre + 4),
            (std::vector<int>{0x0f, 0x76, 0x6e, 0xff}));
  EXPECT_EQ(built->shell.assets.size(), 1u);
  EXPECT_TRUE(built->shell.grant.allows("plugin:fs|stat", {"main", true}));

  AppConfig broken = app_config();
  broken.version = "0.1";
  auto refused = build_context(broken, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid semantic version: 0.1");
}

}  // namespace
}  // namespace kestrune::app
