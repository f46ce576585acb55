// The saved-results file: its exact layout, and every way loading it can fail.
#include "commands/saved_results.h"

#include "engine/json_forms.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>

#include "command_support.h"
#include "support/child_run.h"
#include "support/run_unprivileged.h"

namespace kestrune::commands {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

platform::WallTime at(std::chrono::nanoseconds since_epoch) {
  return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since_epoch));
}

engine::CacheLocation location(std::filesystem::path path, std::uint64_t size) {
  engine::CacheLocation l;
  l.path = std::move(path);
  l.name = "Cache \"one\"\n";
  l.risk = engine::RiskLevel::LOW;
  l.description = "ü";
  l.size = size;
  l.exists = true;
  l.category = "user";
  l.indicators = std::vector<std::string>{};
  return l;
}

TEST(SavedResultsTest, FileLayoutIsPrettySortedAndEndsWithoutLineFeed) {
  using namespace std::chrono;
  const auto text = saved_results_text({location("/a", 5)}, at(seconds(1'700'000'000) + 250ms));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "{\n"
            "  \"locations\": [\n"
            "    {\n"
            "      \"category\": \"user\",\n"
            "      \"description\": \"ü\",\n"
            "      \"exists\": true,\n"
            "      \"globPattern\": false,\n"
            "      \"indicators\": [],\n"
            "      \"name\": \"Cache \\\"one\\\"\\n\",\n"
            "      \"path\": \"/a\",\n"
            "      \"preserveRoot\": false,\n"
            "      \"requiresElevation\": false,\n"
            "      \"risk\": \"LOW\",\n"
            "      \"size\": 5\n"
            "    }\n"
            "  ],\n"
            "  \"scan_time\": \"2023-11-14T22:13:20.250+00:00\",\n"
            "  \"version\": \"1.0\"\n"
            "}");
  // Several locations with nested lists: the pretty form of the whole document.
  std::vector<engine::CacheLocation> several = {location("/a", 1), location("/b", 2)};
  several[1].indicators = std::vector<std::string>{"package.json", "yarn.lock"};
  nlohmann::json whole = {{"scan_time", "1970-01-01T00:00:00+00:00"}, {"version", "1.0"}};
  whole["locations"] = nlohmann::json::array();
  for (const auto& l : several) whole["locations"].push_back(engine::to_json_value(l).value());
  EXPECT_EQ(saved_results_text(several, at(seconds(0))).value(), whole.dump(2));
  const auto empty = saved_results_text({}, at(seconds(0)));
  EXPECT_EQ(empty.value(),
            "{\n  \"locations\": [],\n  \"scan_time\": \"1970-01-01T00:00:00+00:00\",\n"
            "  \"version\": \"1.0\"\n}");
}

TEST(SavedResultsTest, SaveThenLoadKeepsOrderAndDropsVanishedPaths) {
  TempDir dir;
  std::filesystem::create_directories(dir / "kept1");
  std::filesystem::create_directories(dir / "gone");
  std::filesystem::create_directories(dir / "kept2");
  std::filesystem::create_symlink(dir / "missing-target", dir / "dangling");
  Harness h;
  json locations = json::array();
  for (const char* name : {"kept1", "gone", "dangling", "kept2"}) {
    locations.push_back(json::parse(engine::to_json_text(location(dir / name, 3)).value()));
  }
  auto managed = location("managed://docker/dangling_images", 9);
  locations.push_back(json::parse(engine::to_json_text(managed).value()));
  const auto file = dir / "saved.json";
  EXPECT_EQ(h.ok("save_results", {{"locations", locations}, {"path", file.string()}}), nullptr);
  std::filesystem::remove(dir / "gone");

  auto answer = h.call("load_results", {{"path", file.string()}});
  ASSERT_TRUE(answer) << answer.error();
  std::vector<engine::CacheLocation> expected{location(dir / "kept1", 3),
                                              location(dir / "kept2", 3)};
  EXPECT_EQ(*answer,
            engine::to_json_text(expected).value());  // writer order, not the file's sorted order
}

TEST(SavedResultsTest, LoadFailures) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string expected_prefix;
    std::string detail = "";     // a part of the text that must be there too
    std::size_t longest = 1000;  // the text stays readable whatever the file holds
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"", "Failed to parse JSON: "},
      {"{\"locations\": []} x", "Failed to parse JSON: "},
      {"\xEF\xBB\xBF{\"locations\": []}", "Failed to parse JSON: "},
      {"\xff\xfe", "Failed to read file: "},
      {"[1]", "Missing locations field"},
      {"\"text\"", "Missing locations field"},
      {"{\"version\": \"1.0\"}", "Missing locations field"},
      {"{\"locations\": {}}", "Failed to parse locations: "},
      {"{\"locations\": \"x\"}", "Failed to parse locations: "},
      {"{\"locations\": [{\"path\": 5}]}", "Failed to parse locations: "},
      // A string that never ends, far longer than any path.
      {"{\"locations\":[{\"path\":\"" + std::string(30'000, 'a'),
       "Failed to parse JSON: ", "missing closing quote", 300},
      // A number no double holds.
      {"{\"locations\":[{\"size\":1e400}]}",
       "Failed to parse JSON: ", "number overflow parsing '1e400' at line 1 column 27"},
      // A NUL byte after the value is no end of the text.
      {"{\"locations\":[]}\0{{{garbage"s,
       "Failed to parse JSON: ", "unexpected NUL byte; expected end of input at line 1 column 17"},
      {"{\"locations\":[]}  \0"s, "Failed to parse JSON: ", "at line 1 column 19"},
  };
  Harness h;
  for (const Case& c : cases) {
    write_file(dir / "f.json", c.content);
    const std::string error = h.err("load_results", {{"path", (dir / "f.json").string()}});
    const std::string shown = c.content.substr(0, 60);
    EXPECT_TRUE(error.starts_with(c.expected_prefix)) << shown << " -> " << error;
    EXPECT_NE(error.find(c.detail), std::string::npos) << shown << " -> " << error;
    EXPECT_LE(error.size(), c.longest) << shown << " -> " << error.substr(0, 200);
    if (c.expected_prefix.starts_with("Failed to parse JSON")) {
      EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
      EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(h.err("load_results", {{"path", (dir / "none.json").string()}}),
            "Failed to read file: No such file or directory (os error 2)");
}

// A file just within the cap, of the smallest locations there are: it loads, or it fails
// with a text when memory runs out, and never ends the program.
TEST(SavedResultsTest, FileNearTheCapLoadsOrFailsUnderAnAddressSpaceLimit) {
  TempDir dir;
  const std::string element =
      R"({"path":"/","name":"","risk":"LOW","description":"","category":""})";
  std::size_t count = 0;
  {
    std::string text = "{\"locations\":[";
    while (text.size() + element.size() + 3 < kSavedResultsLimit) {
      if (count++ != 0) text.push_back(',');
      text += element;
    }
    text += "]}";
    write_file(dir / "big.json", text);
  }
  struct Case {
    std::uint64_t headroom;  // address space allowed beyond what the child already maps
    bool must_load;
  };
  for (const Case c : {Case{std::uint64_t{2} << 30, true}, Case{std::uint64_t{96} << 20, false}}) {
    const auto run = kestrune::testing::run_in_child([&] {
      std::ifstream statm("/proc/self/statm");
      std::uint64_t pages = 0;
      statm >> pages;
      const std::uint64_t limit =
          pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + c.headroom;
      const rlimit as{limit, limit};
      if (::setrlimit(RLIMIT_AS, &as) != 0) return std::string("setrlimit failed");
      Harness h;
      const Answer answer = h.call("load_results", {{"path", (dir / "big.json").string()}});
      if (!answer) return "failed: " + answer.error();
      std::size_t loaded = 0;
      for (std::size_t at = 0; (at = answer->find("{\"path\":", at)) != std::string::npos; ++at) {
        ++loaded;
      }
      return "loaded " + std::to_string(loaded);
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "headroom " << c.headroom << ": status " << run.status << ", " << run.text;
    if (c.must_load) {
      EXPECT_EQ(run.text, "loaded " + std::to_string(count));
    } else {
      EXPECT_TRUE(run.text == "loaded " + std::to_string(count) ||
                  run.text == "failed: Failed to read file: not enough memory to load it")
          << run.text;
    }
  }
}

// Paths that are no plain file: each fails at once with a text, and a path text with a
// NUL byte never stands for the shorter path before the NUL.
TEST(SavedResultsTest, PathsThatAreNoPlainFile) {
  TempDir dir;
  write_file(dir / "x.json", "{\"locations\":[]}");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string with_nul = (dir / "x.json").string() + std::string("\0garbage", 8);
  Harness h;
  struct Case {
    std::string path, error;
  } cases[] = {
      {(dir / "fifo").string(), "Failed to read file: not a regular file"},
      {"/dev/zero", "Failed to read file: not a regular file"},
      {dir.path().string(), "Failed to read file: Is a directory (os error 21)"},
      {with_nul, "Failed to read file: path contains a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.err("load_results", {{"path", c.path}}), c.error);

  const std::string save_to = (dir / "y.json").string() + std::string("\0.bak", 5);
  EXPECT_EQ(h.err("save_results", {{"locations", json::array()}, {"path", save_to}}),
            "Failed to save results: path contains a NUL byte");
  EXPECT_FALSE(std::filesystem::exists(dir / "y.json"));

  // A saved location whose path holds a NUL names nothing that exists.
  write_file(dir / "x.json",
             json{{"locations",
                   {json::parse(engine::to_json_text(
                                    location(dir.path().string() + std::string("\0x", 2), 1))
                                    .value())}}}
                 .dump());
  EXPECT_EQ(h.ok("load_results", {{"path", (dir / "x.json").string()}}), json::array());
}

// Targets a hostile caller may name: each fails at once with a text, nothing blocks, no
// path text is split before its length is checked, and a file far beyond any real result
// is refused before it is read.
TEST(SavedResultsTest, HostileTargetsFailAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write_file(dir / "huge.json", "");
  std::filesystem::resize_file(dir / "huge.json", kSavedResultsLimit + 1);  // sparse
  std::string long_path;
  for (std::size_t i = 0; i < 50'000'000; ++i) long_path += "a/";  // 100 MB of components
  Harness h;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      h.err("save_results", {{"locations", json::array()}, {"path", (dir / "fifo").string()}}),
      "Failed to save results: not a regular file");
  EXPECT_EQ(h.err("save_results", {{"locations", json::array()}, {"path", long_path}}),
            "Failed to save results: File name too long (os error 36)");
  EXPECT_EQ(h.err("load_results", {{"path", long_path}}),
            "Failed to read file: File name too long (os error 36)");
  EXPECT_EQ(
      h.err("load_results", {{"path", (dir / "huge.json").string()}}),
      "Failed to read file: file is larger than " + std::to_string(kSavedResultsLimit) + " bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A save replaces the file in one step: the earlier file is never truncated in place (a
// second name of it keeps the old text), and the new file keeps the old one's mode.
TEST(SavedResultsTest, SaveReplacesTheFileWhole) {
  TempDir dir;
  write_file(dir / "r.json", "earlier results");
  ::chmod((dir / "r.json").c_str(), 0640);
  std::filesystem::create_hard_link(dir / "r.json", dir / "old-name.json");
  Harness h;
  EXPECT_EQ(
      h.ok("save_results", {{"locations", json::array()}, {"path", (dir / "r.json").string()}}),
      nullptr);
  EXPECT_EQ(json::parse(read_file(dir / "r.json"))["locations"], json::array());
  EXPECT_EQ(read_file(dir / "old-name.json"), "earlier results");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "r.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

// A new file gets the mode of the umask; where the folder takes no new file (another
// user's folder), a writable file there is written in place.
TEST(SavedResultsTest, SaveFollowsTheUmaskAndWritesWhereOnlyTheFileIsWritable) {
  TempDir dir;
  Harness h;
  const mode_t before = ::umask(077);
  EXPECT_EQ(
      h.ok("save_results", {{"locations", json::array()}, {"path", (dir / "new.json").string()}}),
      nullptr);
  ::umask(before);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "new.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  write_file(dir / "shared.json", "earlier results");
  ::chmod((dir / "shared.json").c_str(), 0666);
  const json locations =
      json::array({json::parse(engine::to_json_text(location("/a", 1)).value())});
  const auto child = kestrune::testing::run_in_child([&] {
    return kestrune::testing::run_unprivileged([&] {
      Harness in_child;
      auto saved = in_child.call(
          "save_results", {{"locations", locations}, {"path", (dir / "shared.json").string()}});
      return saved ? *saved : saved.error();
    });
  });
  EXPECT_EQ(child.text, "null");
  EXPECT_EQ(json::parse(read_file(dir / "shared.json"))["locations"][0]["path"], "/a");
}

TEST(SavedResultsTest, OtherVersionsAndMissingOptionalFieldsLoad) {
  TempDir dir;
  std::filesystem::create_directories(dir / "c");
  const json minimal{{"path", (dir / "c").string()},
                     {"name", "n"},
                     {"risk", "HIGH"},
                     {"description", "d"},
                     {"category", "x"}};
  Harness h;
  for (const json& file : {json{{"version", "2.0"}, {"locations", {minimal}}},
                           json{{"locations", {minimal}}, {"extra", 1}}}) {
    write_file(dir / "f.json", file.dump());
    auto loaded = h.ok("load_results", {{"path", (dir / "f.json").string()}});
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["size"], 0);
    EXPECT_EQ(loaded[0]["risk"], "HIGH");
  }
}

TEST(SavedResultsTest, SaveIntoMissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  Harness h;
  EXPECT_EQ(h.err("save_results",
                  {{"locations", json::array()}, {"path", (dir / "no" / "f.json").string()}}),
            "Failed to save results: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  // An existing file is truncated and rewritten.
  write_file(dir / "f.json", std::string(10000, 'x'));
  EXPECT_EQ(
      h.ok("save_results", {{"locations", json::array()}, {"path", (dir / "f.json").string()}}),
      nullptr);
  EXPECT_EQ(json::parse(read_file(dir / "f.json"))["locations"], json::array());
}

}  // namespace
}  // namespace kestrune::commands
