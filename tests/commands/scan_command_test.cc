// The scan command: catalogue copy, progress over the channel, registration of the
// canonical paths, and the order of the answer.
#include <fmt/format.h>
#include <sys/stat.h>

#include "command_support.h"

namespace kestrune::commands {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::TempDir;
using testing::write_file;
using testing::write_rules;

// Builds one rule entry indented to sit under a category's `rules:` list; its name is the path's
// last component, which is how the tests below tell locations apart. `extra` is appended as it
// stands, so it must bring its own six-space indent and line feed, as in "      preserve_root:
// true\n".
std::string global_rule(const fsys::path& path, std::string_view extra = "") {
  return fmt::format(
      "    - path: \"{}\"\n      name: \"{}\"\n      risk: low\n      description: d\n{}",
      path.string(), path.filename().string(), extra);
}

// A catalogue of global rules in one category.
std::string catalogue(const std::vector<std::string>& rules) {
  // Every rule goes into the one category `test_caches`; with an empty vector, `rules:` is left
  // with no entries.
  std::string yaml = "version: 2\ntest_caches:\n  name: Test\n  rules:\n";
  for (const auto& rule : rules) yaml += rule;
  return yaml;
}

// Appended after a catalogue as a second top-level key; it yields a location only when a
// projectPaths entry leads to a node_modules folder beside a package.json.
constexpr const char* kNodeRule =
    "project_artifacts:\n  - pattern: node_modules\n    name: Node\n"
    "    risk: low\n    description: d\n    indicators: [package.json]\n";

// `resources_` holds the rules file and `disk_` the tree being scanned; `harness_` stays null
// until `load` runs, so the state helpers below need a `load` first.
class ScanCommandTest : public ::testing::Test {
 protected:
  // Loads `yaml` into a fresh harness.
  Harness& load(const std::string& yaml) {
    // A new Harness each time, so any registered paths from an earlier load are gone; init_rules
    // must answer null before a scan is accepted.
    harness_ =
        std::make_unique<Harness>(testing::with_resources(write_rules(resources_.path(), yaml)));
    EXPECT_EQ(harness_->ok("init_rules"), nullptr);
    return *harness_;
  }
  // Depth 5 and no excludes; tests overwrite single fields of the returned object.
  json scan_args(const json& on_event) {
    return {{"onEvent", on_event}, {"maxDepth", 5}, {"excludePatterns", json::array()}};
  }
  // Both return copies taken under the state's read access, so later scans do not change a set
  // already returned.
  std::set<fsys::path> allowed() { return *harness_->state().allowed_paths.read(); }
  std::set<fsys::path> preserved() { return *harness_->state().preserve_root_paths.read(); }
  // Each registered path with the directory the scan measured there, as "path dev:ino".
  std::set<std::string> identities() {
    std::set<std::string> out;
    for (const auto& [path, id] : *harness_->state().scanned_identities.read())
      out.insert(fmt::format("{} {}:{}", path.string(), id.device, id.inode));
    return out;
  }
  static std::string identity_now(const fsys::path& path) {
    struct stat st {};
    // "none" for a path that no longer resolves, which then matches no recorded identity.
    if (::stat(path.c_str(), &st) != 0) return "none";
    return fmt::format("{} {}:{}", path.string(), st.st_dev, st.st_ino);
  }

  TempDir resources_, disk_;
  std::unique_ptr<Harness> harness_;
};

// A scan before init_rules must fail before sending any message or registering any path.
TEST_F(ScanCommandTest, BeforeInitRulesFailsWithoutMessages) {
  Harness h;
  auto [channel, on_event] = h.channel();
  EXPECT_EQ(h.err("scan", scan_args(on_event)), "Rules not initialized");
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_TRUE(h.state().allowed_paths.read()->empty());
}

// Exclude patterns are names, never long texts, and the list is bounded as a whole: a
// pattern beyond 4,096 bytes, more than 64 patterns or more than 4,096 bytes in all fail
// the call before anything is scanned; a list at each limit is used.
TEST_F(ScanCommandTest, ExcludeListsBeyondTheirLimitsFail) {
  // An empty catalogue, so each accepted case finishes quickly.
  Harness& h = load(catalogue({}));
  const std::string prefix = "invalid args `excludePatterns` for command `scan`: ";
  struct Case {
    std::vector<std::string> patterns;
    std::string refusal;  // empty: the scan runs
  };
  // Worked numbers: 4000 + 97 = 4097 bytes is over the total limit, while 4000 + 96 = 4096 sits at
  // it and runs. A single 4096-byte pattern is at the per-pattern limit. 2000 patterns of 4096
  // bytes break both the count and the total (8,192,000 bytes), and the expected text shows the
  // count is the reason given.
  const std::vector<Case> cases = {
      {{"vendor*", std::string(100'000'000, 'x')},
       "a pattern of 100000000 bytes is longer than the limit of 4096 bytes"},
      {{std::string(4096, '{')}, ""},
      {std::vector<std::string>(65, "x"), "65 patterns are more than the limit of 64"},
      {std::vector<std::string>(64, "x"), ""},
      {{std::string(4000, 'x'), std::string(97, 'y')},
       "the patterns hold 4097 bytes in all, more than the limit of 4096 bytes"},
      {{std::string(4000, 'x'), std::string(96, 'y')}, ""},
      {std::vector<std::string>(2000, std::string(4096, 'x')),
       "2000 patterns are more than the limit of 64"},
  };
  for (const Case& c : cases) {
    // A fresh channel per case, so an empty message list proves that this refused call sent
    // nothing.
    auto [channel, on_event] = h.channel();
    json args = scan_args(on_event);
    args["excludePatterns"] = c.patterns;
    if (c.refusal.empty()) {
      EXPECT_TRUE(h.ok("scan", args).is_object()) << c.patterns.size();
    } else {
      EXPECT_EQ(h.err("scan", args), prefix + c.refusal);
      EXPECT_TRUE(channel->messages().empty());
    }
  }
}

TEST_F(ScanCommandTest, SortsBySizeStablyAndRegistersCanonicalPaths) {
  // Canonical, so the expected paths compare equal to the canonical paths the scan registers even
  // when the temporary folder is reached through a link.
  const fsys::path disk = fsys::canonical(disk_.path());
  write_file(disk / "small" / "f", std::string(10, 'x'));
  write_file(disk / "big" / "f", std::string(5000, 'x'));
  write_file(disk / "tie1" / "f", std::string(100, 'x'));
  write_file(disk / "tie2" / "f", std::string(100, 'x'));
  fsys::create_directories(disk / "empty");
  write_file(disk / "real" / "f", std::string(100, 'x'));
  // The answer lists "link", but the registered set holds "real": registration resolves the link
  // while the answer keeps the scanner's path.
  fsys::create_directory_symlink(disk / "real", disk / "link");
  // "absent" does not exist and is left out; "empty" has size 0 and so comes last.
  Harness& h = load(catalogue({
      global_rule(disk / "empty"),
      global_rule(disk / "small"),
      global_rule(disk / "tie1", "      preserve_root: true\n"),
      global_rule(disk / "big"),
      global_rule(disk / "tie2"),
      global_rule(disk / "link", "      preserve_root: true\n"),
      global_rule(disk / "absent"),
  }));
  auto [channel, on_event] = h.channel();
  const json result = h.ok("scan", scan_args(on_event));

  std::vector<std::string> order;
  for (const auto& location : result["locations"]) {
    order.push_back(fsys::path(location["path"].get<std::string>()).filename().string());
  }
  // Equal sizes keep the scanner's order; the link keeps the path the scanner built.
  const std::vector<std::string> expected{"big", "tie1", "tie2", "link", "small", "empty"};
  ASSERT_EQ(order.size(), expected.size()) << result.dump();
  EXPECT_GE(result["locations"][0]["size"], result["locations"][1]["size"]);
  EXPECT_EQ(order[0], "big");
  EXPECT_EQ(order.back(), "empty");
  const auto tie1 = std::find(order.begin(), order.end(), "tie1");
  const auto tie2 = std::find(order.begin(), order.end(), "tie2");
  EXPECT_LT(tie1, tie2);

  // Seven rules give six registered paths: "absent" is dropped, and "link" is stored as its target
  // "real".
  EXPECT_EQ(allowed(), (std::set<fsys::path>{disk / "empty", disk / "small", disk / "tie1",
                                             disk / "big", disk / "tie2", disk / "real"}));
  // preserve_root is registered under the canonical path too, so the link's flag marks "real".
  EXPECT_EQ(preserved(), (std::set<fsys::path>{disk / "tie1", disk / "real"}));
  std::set<std::string> measured;
  for (const auto& path : allowed()) measured.insert(identity_now(path));
  // Every registered path carries the device and inode it has right now.
  EXPECT_EQ(identities(), measured);

  const auto types = channel->types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "started");
  const auto completed = std::find(types.begin(), types.end(), "completed");
  ASSERT_NE(completed, types.end());
  // Only a held-back "searching" message may follow "completed".
  for (auto it = completed + 1; it != types.end(); ++it) EXPECT_EQ(*it, "searching");
  // At most two entries from "completed" to the end: "completed" itself and one held-back
  // "searching".
  EXPECT_LE(types.end() - completed, 2);
}

// Registrations from separate scans add up, and reset_allowed_paths clears the paths, the preserve
// marks and the identities together.
TEST_F(ScanCommandTest, ScansAccumulateUntilResetAndPreserveRootSticks) {
  const fsys::path disk = fsys::canonical(disk_.path());
  fsys::create_directories(disk / "a");
  load(catalogue({global_rule(disk / "a", "      preserve_root: true\n")}));
  auto [channel, on_event] = harness_->channel();
  harness_->ok("scan", scan_args(on_event));
  fsys::create_directories(disk / "b");
  // "a" made anew: the second scan registers the new directory.
  fsys::rename(disk / "a", disk / "a.old");
  fsys::create_directories(disk / "a");
  // A second catalogue finds "a" again without preserve_root, and "b".
  write_rules(resources_.path(), catalogue({global_rule(disk / "a"), global_rule(disk / "b")}));
  // Reloading the catalogue does not clear the registrations from the earlier scan.
  EXPECT_EQ(harness_->ok("init_rules"), nullptr);
  harness_->ok("scan", scan_args(on_event));
  EXPECT_EQ(allowed(), (std::set<fsys::path>{disk / "a", disk / "b"}));
  // The first scan's preserve mark on "a" stays even though the second catalogue does not set it.
  EXPECT_EQ(preserved(), (std::set<fsys::path>{disk / "a"}));
  EXPECT_EQ(identities(),
            (std::set<std::string>{identity_now(disk / "a"), identity_now(disk / "b")}));
  harness_->ok("reset_allowed_paths");
  EXPECT_TRUE(allowed().empty());
  EXPECT_TRUE(preserved().empty());
  EXPECT_TRUE(identities().empty());
}

// Only a projectPaths entry that names a folder starts a project walk; each of the three empty
// forms leaves just the global rule in the answer.
TEST_F(ScanCommandTest, ProjectPathsAbsentNullOrEmptyWalkNothing) {
  const fsys::path disk = fsys::canonical(disk_.path());
  fsys::create_directories(disk / "proj" / "node_modules");
  write_file(disk / "proj" / "package.json", "{}");
  fsys::create_directories(disk / "global");
  Harness& h = load(catalogue({global_rule(disk / "global")}) + kNodeRule);
  auto [channel, on_event] = h.channel();
  for (const char* project_paths : {"absent", "null", "[]"}) {
    json args = scan_args(on_event);
    // In the "absent" case the key is left out entirely, not set to null.
    if (project_paths != std::string_view("absent"))
      args["projectPaths"] = json::parse(project_paths);
    const json result = h.ok("scan", args);
    ASSERT_EQ(result["locations"].size(), 1u) << result.dump();
    EXPECT_EQ(result["locations"][0]["path"], (disk / "global").string());
  }
  json args = scan_args(on_event);
  // Naming the project adds its node_modules, making two locations, and registers it like a global
  // path.
  args["projectPaths"] = {(disk / "proj").string()};
  const json with_project = h.ok("scan", args);
  EXPECT_EQ(with_project["locations"].size(), 2u) << with_project.dump();
  EXPECT_TRUE(allowed().contains(disk / "proj" / "node_modules"));
}

TEST_F(ScanCommandTest, NonUtf8LocationIsRegisteredButTheAnswerCannotBeWritten) {
  const fsys::path disk = fsys::canonical(disk_.path());
  // A lone 0xE9 byte is not valid UTF-8, so this path cannot be put into a JSON string.
  const fsys::path project = disk / "caf\xe9";
  fsys::create_directories(project / "node_modules");
  write_file(project / "package.json", "{}");
  Harness& h = load(catalogue({}) + kNodeRule);
  auto [channel, on_event] = h.channel();
  json args = scan_args(on_event);
  // The parent folder is given, so the walk finds the project itself and then its node_modules.
  args["projectPaths"] = {disk.string()};
  // The scan registers the location before the answer is written, so the path stays allowed
  // although the call fails.
  EXPECT_EQ(h.err("scan", args), "JSON error: path contains invalid UTF-8 characters");
  EXPECT_TRUE(allowed().contains(project / "node_modules"));
}

TEST_F(ScanCommandTest, UndeliverableMessagesDoNotStopTheScan) {
  const fsys::path disk = fsys::canonical(disk_.path());
  fsys::create_directories(disk / "a");
  Harness& h = load(catalogue({global_rule(disk / "a")}));
  // With accept false the channel refuses each delivery, yet every attempt is still recorded,
  // which is why messages() is not empty below.
  auto [channel, on_event] = h.channel(/*accept=*/false);
  EXPECT_EQ(h.ok("scan", scan_args(on_event))["locations"].size(), 1u);
  EXPECT_FALSE(channel->messages().empty());
}

}  // namespace
}  // namespace kestrune::commands
