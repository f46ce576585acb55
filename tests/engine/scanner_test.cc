/*
 * Tests for Scanner, which turns cache rules into a ScanResult of CacheLocations. It covers global
 * rules, with platform filtering, home expansion and glob matching of the last path component. It
 * also covers project walks that match artefact names against indicator files, and managed caches
 * reached through a fake docker. Each scan runs with HOME pointed at a temporary directory and
 * reports events ("started N", "searching PATH i", "found", "size", "error", "completed") to an
 * EventLog. The checks cover both the locations and the order of those event lines. Some cases run
 * in a child process or unprivileged, so a handle limit or a permission failure reaches only the
 * scan.
 */
#include "engine/scanner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdlib>

#include "engine/fs/dir_walk.h"
#include "engine/fs/scan_events.h"
#include "engine/strategies/fake_docker.h"
#include "support/child_run.h"
#include "support/run_unprivileged.h"
#include "support/temp_dir.h"

namespace kestrune::engine {
namespace {

using kestrune::testing::EventLog;
using kestrune::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a global rule with risk "low", which scans parse to RiskLevel::LOW. A nullopt platform
// list applies on every platform, while an empty list applies on none, as the platform test shows.
GlobalCacheRule global(std::string path, std::string name = "Rule",
                       std::optional<std::vector<std::string>> platforms = std::nullopt) {
  GlobalCacheRule r;
  r.path = std::move(path);
  r.name = std::move(name);
  r.risk = "low";
  r.description = "desc";
  r.platforms = std::move(platforms);
  return r;
}

// Builds an artefact rule with risk "HIGH" and description "<name> desc". With indicators left as
// nullopt, the rule matches wherever the name does, as "Second rule" shows for lib/node_modules.
ProjectArtifactRule artifact(std::string pattern, std::string name,
                             std::optional<std::vector<std::string>> indicators = std::nullopt,
                             bool glob = false) {
  ProjectArtifactRule r;
  r.pattern = std::move(pattern);
  r.name = std::move(name);
  r.risk = "HIGH";
  r.description = name + " desc";
  r.glob_pattern = glob;
  r.indicators = std::move(indicators);
  return r;
}

// Every rule goes into the single category "cat", which each resulting location then reports as
// its category.
CacheRules with_globals(std::vector<GlobalCacheRule> rules) {
  CacheRules c;
  c.categories["cat"].rules = std::move(rules);
  return c;
}

// Result paths as native strings, in the order the scan produced them, for order-sensitive
// matchers.
std::vector<std::string> paths_of(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& l : r.locations) out.push_back(l.path.native());
  return out;
}

// Sets HOME for one test.
class ScannerTest : public ::testing::Test {
 protected:
  // Saves the caller's HOME and points it at home_, so "~/" rule paths resolve inside the
  // temporary directory.
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }

  // Each call builds a fresh Scanner for the given platform name, defaulting to "darwin" at depth
  // 5, and sends its events to log_ through the log's throttle.
  ScanResult scan(const CacheRules& rules,
                  std::optional<std::vector<std::filesystem::path>> projects = std::nullopt,
                  std::uint32_t depth = 5, std::vector<std::string> excludes = {},
                  std::string platform = "darwin") {
    return Scanner(rules, std::move(platform)).scan(projects, depth, excludes, log_.throttle());
  }

  // Serves as HOME for the duration of one test.
  TempDir home_;
  std::string saved_home_;
  // Records scan events as text lines and as typed events, both read back by the assertions.
  EventLog log_;
};

TEST_F(ScannerTest, NothingToDo) {
  testing::FakeDocker no_docker;
  // With no rules and no projects the scan counts zero units of work and still emits "completed".
  const auto r = scan(CacheRules{});
  EXPECT_THAT(r.locations, IsEmpty());
  EXPECT_THAT(log_.lines(), ElementsAre("started 0", "completed"));
}

TEST_F(ScannerTest, PlatformFilterCountsAndVisitsOnlyApplyingRules) {
  const std::string h = home_.path().native();
  home_.dir("all");
  home_.dir("linux");
  home_.dir("both");
  home_.dir("none");
  // On darwin the applying rules are "all", "both" (which lists darwin) and "missing". "linux"
  // names another platform, and "none" has an empty list.
  const auto rules = with_globals({
      global("~/all"),
      global("~/linux", "L", std::vector<std::string>{"linux"}),
      global("~/none", "N", std::vector<std::string>{}),
      global("~/both", "B", std::vector<std::string>{"linux", "darwin"}),
      global("~/missing"),
  });
  // The project directory does not exist, yet it still counts, so "started" shows 3 applying rules
  // plus 1 project, which is 4.
  const auto r = scan(rules, std::vector<std::filesystem::path>{home_ / "nope"});
  EXPECT_THAT(paths_of(r), ElementsAre(h + "/all", h + "/both"));
  const auto lines = log_.lines();
  // The six lines checked next, plus the final "completed".
  ASSERT_GE(lines.size(), 7u);
  // 3 applying rules + 1 project directory; the missing directory gets no "searching".
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              ElementsAre("started 4", "searching " + h + "/all 1", "found " + h + "/all",
                          "searching " + h + "/both 2", "found " + h + "/both",
                          "searching " + h + "/missing 3"));
  EXPECT_EQ(lines.back(), "completed");
  // Linux rules apply when the scanner is given the running platform's name.
  const auto on_linux = scan(rules, std::nullopt, 5, {}, "linux");
  EXPECT_THAT(paths_of(on_linux), ElementsAre(h + "/all", h + "/linux", h + "/both"));
}

TEST_F(ScannerTest, FixedRulesBuildTheirLocation) {
  const std::string h = home_.path().native();
  home_.file("Library/Caches/x/data.bin", 40);
  home_.file("plainfile", 5);
  GlobalCacheRule rule =
      global("~/Library/Caches/x", "X cache", std::vector<std::string>{"darwin"});
  rule.requires_elevation = true;
  rule.preserve_root = true;
  rule.recursive_scan = true;
  // The plain file yields no location. The repeated directory yields a second one. The empty path
  // and "~other/x" yield nothing.
  const auto r =
      scan(with_globals({rule, global("~/plainfile"), global("~/Library/Caches/x", "Again"),
                         global(""), global("~other/x")}));
  CacheLocation expected;
  expected.path = h + "/Library/Caches/x";
  expected.name = "X cache";
  expected.risk = RiskLevel::LOW;
  expected.description = "desc";
  // The 40 bytes of data.bin, counted through the subdirectory.
  expected.size = 40;
  expected.exists = true;
  expected.platforms = std::vector<std::string>{"darwin"};
  expected.requires_elevation = true;
  expected.preserve_root = true;
  expected.category = "cat";
  ASSERT_EQ(r.locations.size(), 2u);  // the same directory twice, the file never
  EXPECT_EQ(r.locations[0], expected);
  EXPECT_EQ(r.locations[1].name, "Again");
  EXPECT_EQ(r.locations[1].path, expected.path);
  // The recursive root's children: none, so all of it is uncovered.
  EXPECT_THAT(r.other_sizes, ElementsAre(std::pair{std::filesystem::path(expected.path), 40u}));
  // No other location lies below this root, so nothing is mapped to a parent.
  EXPECT_THAT(r.parent_map, IsEmpty());

  // The "found" message carries the location before it was measured.
  const auto events = log_.events();
  // Finds the first typed Found event, since its payload is checked rather than its text line.
  const auto found = std::find_if(events.begin(), events.end(), [](const ScanEvent& e) {
    return std::holds_alternative<scan_event::Found>(e);
  });
  ASSERT_NE(found, events.end());
  EXPECT_EQ(std::get<scan_event::Found>(*found).location.size, 0u);
}

TEST_F(ScannerTest, GlobRulesMatchOnlyTheLastComponent) {
  const std::string h = home_.path().native();
  home_.file("Library/Caches/com.example/a", 3);
  home_.file("Library/Caches/com.file", 1);
  home_.dir("elsewhere/target");
  home_.link("Library/Caches/com.link", home_ / "elsewhere/target");
  home_.dir("Library/Caches/org.other");
  // A name that is not valid UTF-8, which the glob skips: the result has no entry for it.
  home_.dir(std::string("Library/Caches/com.\xFF"));
  home_.dir("a/*/b");  // a directory literally named "*"
  home_.dir("a/x/b");
  GlobalCacheRule browser = global("~/Library/Caches/com.*", "Browser cache");
  browser.recursive_scan = true;
  GlobalCacheRule flagged = global("~/Library/Caches/org.{other,more}", "Org");
  flagged.glob_pattern = true;
  const auto r = scan(with_globals({browser, flagged, global("~/a/*/b", "Mid")}));

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : r.locations) got.emplace_back(l.path.native(), l.name);
  // Only the two "com.*" matches come from one directory listing. The later entries follow rule
  // order.
  std::sort(got.begin(), got.begin() + 2);  // listing order is the file system's
  EXPECT_THAT(
      got,
      ElementsAre(
          std::pair{h + "/Library/Caches/com.example", std::string("Browser cache (com.example)")},
          std::pair{h + "/Library/Caches/com.link", std::string("Browser cache (com.link)")},
          std::pair{h + "/Library/Caches/org.other", std::string("Org (org.other)")},
          std::pair{h + "/a/*/b", std::string("Mid (b)")}));
  // The location copies the rule's glob_pattern flag. Here it is false even though "*" drove the
  // match.
  EXPECT_FALSE(r.locations[0].glob_pattern);  // only the "*" made it a glob
  EXPECT_TRUE(r.locations[2].glob_pattern);
  EXPECT_EQ(r.locations[0].category, "cat");
}

TEST_F(ScannerTest, BadRulePathsProduceNothing) {
  home_.dir("x");
  // A glob whose pattern is the root or ends in "..", an empty path, a relative pattern,
  // and a glob under a parent that is not a directory.
  home_.file("afile");
  GlobalCacheRule root_glob = global("/");
  root_glob.glob_pattern = true;
  // Six rules, of which only the fixed "~/x/.." yields a location, and its path is kept
  // unnormalised.
  const auto r = scan(with_globals({root_glob, global("~/x/..*"), global("~/x/.."), global(""),
                                    global("relative*"), global("~/afile/*")}));
  std::vector<std::string> got = paths_of(r);
  // "~/x/.." is a fixed path naming a directory (home itself), so it is the one location.
  EXPECT_THAT(got, ElementsAre(home_.path().native() + "/x/.."));
  // Every rule counts toward "started", including those that produce nothing.
  EXPECT_EQ(log_.lines().front(), "started 6");
}

TEST_F(ScannerTest, ProjectWalkFindsArtefacts) {
  TempDir p;
  p.text("app/package.json", "{}");
  p.file("app/node_modules/dep/index.js", 7);
  // Its ancestor node_modules is reported, so this nested one never becomes a separate location.
  p.dir("app/node_modules/dep/node_modules/inner");  // inside a found artefact: never examined
  p.dir("lib/node_modules");                         // no package.json beside it
  p.file("node_modules/x", 2);                       // at the project's top
  p.text("package.json", "{}");
  // Both node_modules rules could match here, yet no location is reported, so the walk does not
  // enter .git.
  p.dir(".git/node_modules");
  p.dir("vendor/node_modules");
  p.dir("vendor2/node_modules");
  p.dir("svc/build/empty");
  // The build rule needs any one of its indicators. "nope" is absent, but build.gradle suffices.
  p.text("svc/build.gradle", "");
  p.dir("egg/pkg.egg-info");
  p.dir("never/dist");
  const std::string root = p.path().native();

  CacheRules rules;
  rules.project_artifacts = {
      artifact("node_modules", "Node modules", std::vector<std::string>{"package.json"}),
      artifact("build", "Gradle build", std::vector<std::string>{"nope", "build.gradle"}),
      artifact("*.egg-info", "Egg info", std::nullopt, true),
      artifact("dist", "Dist", std::vector<std::string>{}),  // an empty list never passes
      artifact("node_modules", "Second rule"),               // the first match wins
  };
  rules.project_artifacts[0].can_regenerate = "npm install";
  // The "vendor*" exclusion drops both vendor and vendor2 before their node_modules are examined.
  const auto r = scan(rules, std::vector<std::filesystem::path>{p.path()}, 5, {"vendor*"});

  std::map<std::string, const CacheLocation*> by_path;
  // Keys are paths relative to the project root, so the expectations do not depend on the
  // temporary location.
  for (const auto& l : r.locations) by_path[l.path.native().substr(root.size())] = &l;
  std::vector<std::string> found;
  for (const auto& [k, v] : by_path) found.push_back(k);
  EXPECT_THAT(found, ElementsAre("/app/node_modules", "/egg/pkg.egg-info", "/lib/node_modules",
                                 "/node_modules", "/svc/build"));
  const CacheLocation& app = *by_path.at("/app/node_modules");
  EXPECT_EQ(app.name, "Node modules");
  EXPECT_EQ(app.project_root, "app");
  EXPECT_EQ(app.pattern, "node_modules");
  EXPECT_EQ(app.can_regenerate, "npm install");
  EXPECT_EQ(app.indicators, std::vector<std::string>{"package.json"});
  EXPECT_EQ(app.category, "project");
  EXPECT_EQ(app.risk, RiskLevel::HIGH);
  EXPECT_FALSE(app.platforms.has_value());
  // Only index.js (7 bytes) lies below app/node_modules.
  EXPECT_EQ(app.size, 7u);
  // Without package.json the first rule fails, and the indicator-free later rule takes the match.
  EXPECT_EQ(by_path.at("/lib/node_modules")->name, "Second rule");
  EXPECT_EQ(by_path.at("/node_modules")->project_root, "node_modules");
  EXPECT_TRUE(by_path.at("/egg/pkg.egg-info")->glob_pattern);
  // With no global rules the project directory is the first unit of work.
  EXPECT_EQ(log_.lines()[1], "searching " + root + " 1");
}

// A project tree 55 folders deep with 100-character names (over 5,500 characters of path),
// walked in a child process limited to 16 handles: the artefact at depth 51 is found
// through its indicator, measured in full, and no walk error is reported.
TEST_F(ScannerTest, DeepLongPathsUnderALowHandleLimit) {
  TempDir p;
  const std::string segment = std::string(99, 'd');
  // Directories are created relative to open handles, because the full path soon exceeds PATH_MAX.
  int fd = ::open(p.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string rel;
  auto make_file = [](int dir, const char* name, std::string_view bytes) {
    const int file = ::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  };
  for (int depth = 1; depth <= 55; ++depth) {
    // Names are 99 "d"s plus a letter, 100 characters each. Depth 51 is "node_modules", the only
    // artefact.
    const std::string name = depth == 51 ? "node_modules" : segment + char('a' + depth % 26);
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // Written into depth 50 before descending, so package.json sits beside node_modules as its
    // indicator.
    if (depth == 51) make_file(fd, "package.json", "{}");
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
    if (depth <= 51) rel += "/" + name;
    // Levels 51 to 55 each hold 5 bytes, so the artefact measures 5 × 5 = 25 bytes.
    if (depth >= 51) make_file(fd, "f", "12345");  // 5 bytes at each level from 51 down
  }
  ::close(fd);
  // The scan must therefore reach the artefact without ever passing the whole path to the system.
  ASSERT_GT(p.path().native().size() + rel.size(), std::size_t{PATH_MAX});

  CacheRules rules;
  rules.project_artifacts = {
      artifact("node_modules", "Node modules", std::vector<std::string>{"package.json"})};
  // The descriptor limit applies only to the child process. A "no limit" result would fail the
  // text comparison.
  const auto run = kestrune::testing::run_in_child([&] {
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    testing::FakeDocker no_docker;
    // Depth 60 exceeds the 55 levels, so the depth limit never cuts the walk short.
    const auto r = scan(rules, std::vector<std::filesystem::path>{p.path()}, 60);
    std::string out;
    for (const auto& l : r.locations) {
      out += fmt::format("found +{} {} bytes\n", l.path.native().size() - p.path().native().size(),
                         l.size);
    }
    for (const auto& line : log_.lines()) {
      // Keeps the tail of any error line so a failure stays readable despite the huge paths.
      if (line.starts_with("error")) out += "error ..." + line.substr(line.size() - 50) + "\n";
    }
    return out;
  });
  // Exactly one location, 25 bytes, and no error lines.
  EXPECT_EQ(run.text, fmt::format("found +{} 25 bytes\n", rel.size()));
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

  // The tree is too deep for a removal by path.
  const int parent = ::open(p.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The depth-1 directory: 'a' + 1 % 26 gives 'b'.
  const std::string top = segment + 'b';
  // Removes the tree through a parent handle and a name, since its paths are too long to pass
  // whole.
  fs::remove_dir(parent, top,
                 platform::UniqueFd(::openat(parent, top.c_str(), O_RDONLY | O_DIRECTORY)));
  ::close(parent);
}

TEST_F(ScannerTest, DepthLimitAndOddProjectDirectories) {
  TempDir p;
  p.dir("target/deep/target");
  p.file("afile", 1);
  p.link("dangling", p / "gone");
  p.link("target-link", p / "target");
  CacheRules rules;
  rules.project_artifacts = {artifact("target", "Rust target")};

  // Depth 0: only the directory itself is examined; its own name matches.
  auto r = scan(rules, std::vector<std::filesystem::path>{p / "target"}, 0);
  ASSERT_EQ(r.locations.size(), 1u);
  EXPECT_FALSE(r.locations[0].project_root.has_value());

  // A file and a dangling link: the file is visited, the link skipped; a link to a
  // directory is walked but not itself examined.
  EventLog log;
  r = Scanner(rules, "darwin")
          .scan(std::vector<std::filesystem::path>{p / "afile", p / "dangling", p / "target-link"},
                5, {}, log.throttle());
  EXPECT_THAT(paths_of(r), ElementsAre((p / "target-link/deep/target").native()));
  EXPECT_EQ(r.locations[0].project_root, "deep");
  // All three inputs count toward "started". The dangling link gets no "searching" line, so
  // target-link is numbered 2.
  EXPECT_THAT(log.lines(), ::testing::Contains("started 3"));
  EXPECT_THAT(log.lines(), ::testing::Contains("searching " + (p / "afile").native() + " 1"));
  EXPECT_THAT(log.lines(), ::testing::Contains("searching " + (p / "target-link").native() + " 2"));
}

TEST_F(ScannerTest, UnreadableSubdirectoryIsAnErrorMessage) {
  TempDir p;
  p.dir("locked/target");
  p.dir("ok/target");
  ::chmod((p / "locked").c_str(), 0);
  CacheRules rules;
  rules.project_artifacts = {artifact("target", "T")};
  // Runs without privileges so that mode 0 actually denies reading "locked".
  const std::string out = testing::run_unprivileged([&] {
    EventLog log;
    Scanner(rules, "darwin")
        .scan(std::vector<std::filesystem::path>{p.path()}, 5, {}, log.throttle());
    std::string s;
    for (const auto& l : log.lines()) s += l + "\n";
    return s;
  });
  const std::string locked = (p / "locked").native();
  // The error names the locked directory, and the walk goes on to find ok/target.
  EXPECT_NE(out.find("error " + locked + " | IO error for operation on " + locked +
                     ": Permission denied (os error 13)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("found " + (p / "ok/target").native()), std::string::npos) << out;
}

TEST_F(ScannerTest, ManagedCachesThroughTheStrategy) {
  CacheRules rules;
  rules.managed_caches = {ManagedCacheRule{"Docker", "docker", "low", "d", std::nullopt},
                          ManagedCacheRule{"Other", "podman", "low", "d", std::nullopt}};
  testing::FakeDocker fake;
  // Not installed: nothing, and no message.
  auto r = scan(rules);
  EXPECT_THAT(r.locations, IsEmpty());
  EXPECT_THAT(log_.lines(), ElementsAre("started 0", "completed"));

  // Answering only through sudo: every option needs elevation.
  fake.install();
  // Each plain docker call fails. The same arguments answer only when run with elevation, per the
  // last argument.
  fake.fail({"info", "--format", "{{json .}}"});
  fake.answer({"info", "--format", "{{json .}}"}, "{}", 0, "", true);
  fake.fail({"system", "df", "--format", "{{json .}}"});
  fake.answer({"system", "df", "--format", "{{json .}}"},
              R"({"Type":"Build Cache","Reclaimable":"2kB"})", 0, "", true);
  EventLog log;
  r = Scanner(rules, "darwin").scan(std::nullopt, 5, {}, log.throttle());
  // All five locations come from the docker rule. The "podman" rule contributes nothing.
  ASSERT_EQ(r.locations.size(), 5u);
  for (const auto& l : r.locations) {
    EXPECT_TRUE(l.requires_elevation);
    EXPECT_EQ(l.category, "managed_caches");
    EXPECT_EQ(l.managed_strategy, "docker");
  }
  EXPECT_EQ(r.locations[1].path, "managed://docker/build_cache");
  EXPECT_EQ(r.locations[1].name, "Docker: Build cache");
  // "2kB" reads as 2 × 1000 bytes.
  EXPECT_EQ(r.locations[1].size, 2000u);
  EXPECT_THAT(log.lines(), ::testing::Contains("size managed://docker/build_cache 2000"));
}

TEST_F(ScannerTest, MessagesComeInPhaseOrder) {
  const std::string h = home_.path().native();
  home_.file("c/f", 4);
  TempDir p;
  p.file("a/target/x", 6);
  // One global rule and one project directory, so "started 2".
  CacheRules rules = with_globals({global("~/c")});
  rules.project_artifacts = {artifact("target", "T")};
  const auto r = scan(rules, std::vector<std::filesystem::path>{p.path()});
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 8u);
  const std::string t = (p / "a/target").native();
  // Discovery messages for all globals, then all projects, come before any "size" message.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre("started 2", "searching " + h + "/c 1", "found " + h + "/c",
                          "searching " + p.path().native() + " 2", "found " + t));
  // Measuring finishes in any order.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 5, lines.begin() + 7),
              ::testing::UnorderedElementsAre("size " + h + "/c 4", "size " + t + " 6"));
  // Eight lines: started, two searching, two found, two size, completed.
  EXPECT_EQ(lines[7], "completed");
  EXPECT_EQ(r.locations[0].size, 4u);
  EXPECT_EQ(r.locations[1].size, 6u);
}

// Matching is case-insensitive after upper-casing. Anything that is not exactly LOW, MEDIUM or
// HIGH after that, including surrounding text or an empty string, becomes MEDIUM.
TEST(ParseRisk, FullUnicodeUpperCasing) {
  struct Case {
    const char* text;
    RiskLevel risk;
  } cases[] = {
      {"LOW", RiskLevel::LOW},          {"low", RiskLevel::LOW},     {"High", RiskLevel::HIGH},
      {"h\xC4\xB1gh", RiskLevel::HIGH},  // dotless i upper-cases to I
      {"MEDIUM", RiskLevel::MEDIUM},    {" LOW", RiskLevel::MEDIUM}, {"LOWEST", RiskLevel::MEDIUM},
      {"", RiskLevel::MEDIUM},          {"\xFF", RiskLevel::MEDIUM},
  };
  for (const auto& c : cases) EXPECT_EQ(Scanner::parse_risk(c.text), c.risk) << c.text;
}

// The name the scanner's platform filter uses for the build's own system.
TEST(RunningPlatform, NamesThisSystem) {
#if defined(__APPLE__)
  EXPECT_EQ(running_platform_name(), "darwin");
#else
  EXPECT_EQ(running_platform_name(), "linux");
#endif
}

}  // namespace
}  // namespace kestrune::engine
