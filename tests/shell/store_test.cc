#include "shell/store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "fake_host.h"
#include "shell/plugins/store_plugin.h"
#include "support/child_run.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::read_file;
using kestrune::testing::write_file;
using nlohmann::json;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { data_dir = root / "Application Support" / "com.kestrune.app"; }

  // A store plugin as the page uses it, with the auto-save delay given.
  std::unique_ptr<StorePlugin> plugin(std::chrono::milliseconds delay = 100ms) {
    auto p = std::make_unique<StorePlugin>([dir = data_dir] { return dir; }, delay);
    (void)p->setup(host);
    return p;
  }

  kestrune::testing::TempDir temp_;
  std::filesystem::path root = temp_.path(), data_dir;
  testing::FakeHost host;
};

TEST_F(StoreTest, PageRoundTripWritesPrettyFileWithoutFinalLineFeed) {
  auto store = plugin();
  auto rid = testing::call(*store, "load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid) << rid.error();
  EXPECT_EQ(
      testing::call(*store, "get", {{"rid", json::parse(*rid)}, {"key", "projectDirectories"}}),
      Answer("[null,false]"));
  json list = {"/home/u/code", "/home/u/work"};
  ASSERT_TRUE(testing::call(
      *store, "set", {{"rid", json::parse(*rid)}, {"key", "projectDirectories"}, {"value", list}}));
  ASSERT_TRUE(testing::call(*store, "save", {{"rid", json::parse(*rid)}}));
  EXPECT_EQ(read_file(data_dir / "settings.json"),
            "{\n  \"projectDirectories\": [\n    \"/home/u/code\",\n    \"/home/u/work\"\n  ]\n}");
  EXPECT_EQ(
      testing::call(*store, "get", {{"rid", json::parse(*rid)}, {"key", "projectDirectories"}}),
      Answer(R"([["/home/u/code","/home/u/work"],true])"));
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "store://change");
  EXPECT_EQ(host.events[0].second["key"], "projectDirectories");

  // The same path gives the same store, and the file is not read again.
  write_file(data_dir / "settings.json", "{}");
  EXPECT_EQ(testing::call(*store, "load", {{"path", "settings.json"}}), rid);

  // An emptied list stays in the file as [].
  store->stores()
      .get(json::parse(*rid).get<std::uint64_t>())
      .value()
      ->set("projectDirectories", json::array());
  ASSERT_TRUE(testing::call(*store, "save", {{"rid", json::parse(*rid)}}));
  EXPECT_EQ(read_file(data_dir / "settings.json"), "{\n  \"projectDirectories\": []\n}");
}

TEST_F(StoreTest, UnusableFileOpensEmptyAndIsReplacedOnSave) {
  for (const char* text : {"{not json", "[1,2]", "\"text\"", ""}) {
    write_file(data_dir / "settings.json", text);
    Store store(data_dir / "settings.json", 10s);
    EXPECT_EQ(store.entries(), json::object()) << text;
    store.set("projectDirectories", json::array({"/p"}));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(json::parse(read_file(data_dir / "settings.json")),
              (json{{"projectDirectories", {"/p"}}}));
  }
}

TEST_F(StoreTest, OtherKeysSurviveAChange) {
  write_file(data_dir / "settings.json", R"({"theme": "dark", "projectDirectories": ["/a"]})");
  Store store(data_dir / "settings.json", 10s);
  store.set("projectDirectories", json::array({"/a", "/b"}));
  ASSERT_TRUE(store.save());
  EXPECT_EQ(json::parse(read_file(data_dir / "settings.json")),
            (json{{"theme", "dark"}, {"projectDirectories", {"/a", "/b"}}}));
}

TEST_F(StoreTest, AutoSaveWritesAfterTheLastChange) {
  Store store(data_dir / "settings.json", 100ms);
  store.set("projectDirectories", json::array({"/one"}));
  store.set("projectDirectories", json::array({"/one", "/two"}));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "settings.json"));
  for (int i = 0; i < 100 && !std::filesystem::exists(data_dir / "settings.json"); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(json::parse(read_file(data_dir / "settings.json")),
            (json{{"projectDirectories", {"/one", "/two"}}}));
}

TEST_F(StoreTest, ExitWritesEveryOpenStoreEvenWithinTheDelay) {
  auto store = plugin(10s);
  auto rid = json::parse(testing::call(*store, "load", {{"path", "settings.json"}}).value());
  ASSERT_TRUE(testing::call(*store, "set",
                            {{"rid", rid}, {"key", "projectDirectories"}, {"value", {"/q"}}}));
  store->on_exit();
  EXPECT_EQ(json::parse(read_file(data_dir / "settings.json")),
            (json{{"projectDirectories", {"/q"}}}));
}

// Anything but a regular file of a sane size at the store's path: the store opens empty at
// once, with a logged text, and never reads without end (a FIFO nobody writes, a link to
// an endless device, a file past the size cap). Each case runs in a child bounded by an
// alarm, so a hang fails the test instead of stopping it.
TEST_F(StoreTest, OddFilesOpenEmptyAtOnce) {
  const auto file = data_dir / "settings.json";
  std::filesystem::create_directories(data_dir);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a file past the cap",
       [&] { write_file(file, "{\"k\": \"" + std::string(kStoreFileLimit, 'x') + "\"}"); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    c.make();
    const auto child = kestrune::testing::run_in_child([&] {
      ::alarm(10);
      std::vector<std::string> logged;
      base::log::set_logger([&](base::log::Level, std::string_view, std::string_view message) {
        logged.emplace_back(message);
      });
      Store store(file, 100ms);
      return store.entries().dump() + "|" + (logged.empty() ? "" : logged.front());
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << c.what << " hung or crashed";
    EXPECT_TRUE(child.text.starts_with("{}|failed to read " + file.string() + ": "))
        << c.what << ": " << child.text;
  }
}

// Saving writes through a link to its target and keeps the file's mode.
TEST_F(StoreTest, SaveKeepsTheLinkAndTheMode) {
  const auto target = root / "dotfiles/settings.json";
  write_file(target, "{\"other\": 1}");
  std::filesystem::permissions(target, std::filesystem::perms(0600));
  std::filesystem::create_directories(data_dir);
  std::filesystem::create_symlink(target, data_dir / "settings.json");
  Store store(data_dir / "settings.json", 100ms);
  store.set("projectDirectories", json::array({"/p"}));
  ASSERT_TRUE(store.save());
  EXPECT_TRUE(std::filesystem::is_symlink(data_dir / "settings.json"));
  EXPECT_EQ(json::parse(read_file(target)), json({{"other", 1}, {"projectDirectories", {"/p"}}}));
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0600));
}

// A file the store could not read is never replaced by one that lacks its keys: every
// save fails with a text that says why, and the file stays byte for byte.
TEST_F(StoreTest, AFileThatCouldNotBeReadIsNeverOverwritten) {
  const auto file = data_dir / "settings.json";
  const std::string big =
      "{\"projectDirectories\": [\"/a\"], \"k\": \"" + std::string(kStoreFileLimit, 'x') + "\"}";
  write_file(file, big);
  Store store(file, 20ms);
  store.set("projectDirectories", json::array({"/b"}));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), fmt::format("{} could not be read (file is larger than {} bytes), so "
                                       "it is not overwritten",
                                       file.string(), kStoreFileLimit));
  std::this_thread::sleep_for(200ms);  // the auto-save has had its turn
  EXPECT_TRUE(read_file(file) == big);
}

TEST_F(StoreTest, ANewFileFollowsTheUmask) {
  Store store(data_dir / "settings.json", 10s);
  store.set("projectDirectories", json::array({"/p"}));
  const mode_t before = ::umask(077);
  const auto saved = store.save();
  ::umask(before);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(std::filesystem::status(data_dir / "settings.json").permissions(),
            std::filesystem::perms(0600));
}

TEST_F(StoreTest, FailuresAreTexts) {
  // The data directory's place is taken by a file: saving fails with the system's text,
  // and the value stays in memory.
  write_file(root / "blocked", "x");
  Store store(root / "blocked" / "settings.json", 10s);
  store.set("projectDirectories", json::array({"/x"}));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_EQ(store.get("projectDirectories"), json::array({"/x"}));

  auto p = plugin();
  EXPECT_EQ(testing::call(*p, "get", {{"rid", 99}, {"key", "k"}}),
            Answer(std::unexpected("resource id 99 is invalid")));
  EXPECT_EQ(testing::call(*p, "load", json::object()),
            Answer(std::unexpected(
                "invalid args `path` for command `load`: command load missing required key path")));
  for (const char* escape : {"../outside.json", "/etc/passwd", "a/../../b.json"}) {
    EXPECT_FALSE(testing::call(*p, "load", {{"path", escape}})) << escape;
  }
  // A NUL would cut the path short in the system calls ("x.json\0.bak" would be "x.json").
  for (const std::string& nul : {std::string("x.json\0.bak", 11), std::string("\0", 1)}) {
    for (const char* command : {"load", "get_store"}) {
      EXPECT_EQ(testing::call(*p, command, {{"path", nul}}),
                Answer(std::unexpected("store path must not contain a NUL character")))
          << command;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir / "x.json"));

  StorePlugin homeless([]() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected("home directory unknown");
  });
  EXPECT_EQ(testing::call(homeless, "load", {{"path", "settings.json"}}),
            Answer(std::unexpected("home directory unknown")));
}

// The folder list that start-up takes back into the file-system scope: only the texts of
// the array under the key, and nothing from a file that gives no map.
TEST_F(StoreTest, StoredTextsAreTheArrayEntriesThatAreTexts) {
  const auto file = root / "settings.json";
  struct Row {
    std::string text;
    std::vector<std::string> texts;
  } rows[] = {
      {R"({"projectDirectories": ["/a", 7, null, "/b c", ["/x"]], "other": ["/o"]})",
       {"/a", "/b c"}},
      {R"({"projectDirectories": "/a"})", {}},
      {R"(["/a"])", {}},
      {"not json", {}},
  };
  for (const auto& row : rows) {
    write_file(file, row.text);
    EXPECT_EQ(read_store_texts(file, "projectDirectories"), row.texts) << row.text;
  }
  EXPECT_TRUE(read_store_texts(root / "absent.json", "projectDirectories").empty());
}

}  // namespace
}  // namespace kestrune::shell
