#include "app/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/context.h"
#include "platform/dirs.h"

namespace kestrune::app {
namespace {

TEST(SemanticVersion, ParsesAndRefuses) {
  auto v = parse_semantic_version("1.22.333-beta.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, "beta.1");
  EXPECT_EQ(v->build, "build.7");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-",
                          "1.2.3-01", "1.2.3+", "1.2.3-a..b", " 1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(AppConfig, CompiledInValues) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Kestrune");
  EXPECT_EQ(c.main_binary_name, "kestrune");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Kestrune");
  EXPECT_EQ(c.window.width, 800);
  EXPECT_EQ(c.window.height, 600);
  EXPECT_TRUE(c.window.resizable);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest/update.json"));
  EXPECT_EQ(c.updater.endpoints[0].find('{'), std::string::npos);

  // The public key is the base64 of a minisign public-key file: a comment line and an
  // "Ed" key line of 42 bytes.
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

TEST(AppConfig, ProgramAndPageCarryTheVersionOfTheVersionFile) {
  std::ifstream version_file(KESTRUNE_SOURCE_DIR "/VERSION");
  std::string version;
  std::getline(version_file, version);
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(app_config().version, version);
  // The built page: the version is put into its script by the page's build.
  bool found = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(KESTRUNE_SOURCE_DIR "/ui/dist/assets")) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const char quote : {'"', '\'', '`'}) {
      found = found || text.str().find(quote + version + quote) != std::string::npos;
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
  EXPECT_EQ(built->package.name, "Kestrune");
  EXPECT_EQ(built->package.version.major, 0u);
  EXPECT_EQ(built->package.version.minor, 1u);
  EXPECT_EQ(built->package.version.patch, 0u);
  EXPECT_EQ(built->shell.window.title, "Kestrune");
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
  EXPECT_FALSE(build_context(broken, none));
}

}  // namespace
}  // namespace kestrune::app
