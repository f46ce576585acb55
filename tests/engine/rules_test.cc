/*
 * Tests how the cache-rules catalogue is loaded from YAML, what failure texts it gives, and how
 * the loaded rules are then queried. The `RulesFile` fixture writes each YAML text into a fresh
 * temporary directory and passes that file to `CacheRules::load`, so every case goes through real
 * file reading. Its cases cover read failures, document faults with their line and column,
 * per-category typing, aliases and size limits. The remaining tests build `CacheRules` values in
 * memory and check `category_metadata`, `global_rules_with_category`, `humanize_category_id` and
 * scalar typing, and one loads the shipped catalogue.
 */
#include "engine/rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/yaml_tree.h"
#include "support/temp_dir.h"

namespace kestrune::engine {
namespace {

namespace stdfs = std::filesystem;

// Fixture paths are built from the source directory the build passes in, so the tests do not
// depend on the working directory they run from.
const stdfs::path kFixtures = stdfs::path(KESTRUNE_SOURCE_DIR) / "tests/engine/fixtures/rules";

// Each test gets its own temporary directory, so a file written by one case never leaks into
// another test.
class RulesFile : public ::testing::Test {
 protected:
  // Writes the text to a catalogue file and loads it.
  std::expected<CacheRules, std::string> load_text(const std::string& text) {
    // Every call rewrites the same file name, so a case only ever sees the text it was given.
    const auto file = dir_ / "cache_rules.yaml";
    // Binary mode writes the bytes unchanged, which matters for the invalid UTF-8 case. The
    // unnamed stream is destroyed at the end of this statement, which flushes and closes the file
    // before `load` reads it.
    std::ofstream(file, std::ios::binary) << text;
    return CacheRules::load(file);
  }
  std::string load_error(const std::string& text) {
    auto rules = load_text(text);
    // The placeholder gives a success a text that never equals an expected error, and gtest prints
    // it when a case unexpectedly loads.
    return rules ? "(loaded)" : rules.error();
  }

  // `dir_` refers to this member's path, so it must stay declared after `temp_`: members are
  // initialised in declaration order.
  kestrune::testing::TempDir temp_;
  const stdfs::path& dir_ = temp_.path();
};

// Each failure is checked against the whole message, including the system error text and its
// number where the OS reports one.
TEST_F(RulesFile, ReadFailures) {
  EXPECT_EQ(CacheRules::load(dir_ / "missing.yaml").error(),
            "Failed to read rules file: No such file or directory (os error 2)");
  EXPECT_EQ(CacheRules::load(dir_).error(),
            "Failed to read rules file: Is a directory (os error 21)");
  // The name holds a single byte that is not valid UTF-8 in that position, so the file is rejected
  // before any YAML is parsed.
  EXPECT_EQ(load_error("version: 2\nname: \"caf\xE9\"\n"),
            "Failed to read rules file: stream did not contain valid UTF-8");
  // Neither a FIFO nor a device is read: either would block or never end.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.yaml").c_str(), 0600), 0);
  // The fixture test made the FIFO with `mkfifo` just above. The loader must refuse it from its
  // file type alone, because opening it for reading would wait for a writer.
  EXPECT_EQ(CacheRules::load(dir_ / "fifo.yaml").error(),
            "Failed to read rules file: not a regular file");
  // `/dev/zero` is a character device that never reaches end of file, so it too must be refused by
  // type.
  EXPECT_EQ(CacheRules::load("/dev/zero").error(), "Failed to read rules file: not a regular file");
  std::ofstream(dir_ / "x.yaml") << "version: 2\n";
  // The suffix is built as a two-byte `std::string` so the NUL survives; a plain literal would end
  // at the NUL and give a valid path.
  EXPECT_EQ(CacheRules::load((dir_ / "x.yaml").string() + std::string("\0y", 2)).error(),
            "Failed to read rules file: path contains a NUL byte");
}

// Every message starts with the same prefix. The case table shows that the location suffix is
// present for most faults but absent for some, such as a null top level or a repeated `version`.
TEST_F(RulesFile, DocumentFaultsWithLocationAndPosition) {
  const std::string p = "Failed to parse rules YAML: ";
  struct Case {
    // `yaml` is the whole file text and `error` the exact message `load` must return.
    std::string yaml, error;
  } cases[] = {
      {"name: x\n", p + "Unsupported cache rules version: 0. Expected version 2."},
      {"Version: 2\n", p + "Unsupported cache rules version: 0. Expected version 2."},
      {"version: 3\n", p + "Unsupported cache rules version: 3. Expected version 2."},
      // An empty document and a null are a top level that is no mapping.
      {"---\n", p + "invalid type: unit value, expected struct CacheRulesRaw at line 2 column 1"},
      {"~\n", p + "invalid type: unit value, expected struct CacheRulesRaw"},
      // A fault of the document wins over a wrong version.
      {"version: 3\nproject_artifacts:\n  - name: n\n    risk: LOW\n    description: d\n",
       p + "project_artifacts[0]: missing field `pattern` at line 3 column 5"},
      {"version: 2\nmanaged_caches:\n  rules:\n    - name: Docker\n      risk: LOW\n",
       p + "managed_caches.rules[0]: missing field `strategy` at line 4 column 7"},
      {"version: 2\nproject_artifacts:\n"
       "  - {pattern: a, name: a, risk: LOW, description: d}\n"
       "  - {pattern: b, name: b, risk: LOW, description: d}\n"
       "  - pattern: c\n    name: c\n    risk: LOW\n    description: d\n    glob_pattern: yes\n",
       p + "project_artifacts[2].glob_pattern: invalid type: string \"yes\", expected a boolean "
           "at line 9 column 19"},
      {"version: 2\nproject_artifacts:\n  - pattern: a\n    name: a\n    name: b\n",
       p + "project_artifacts[0]: duplicate field `name` at line 3 column 5"},
      {"version: 2\nmanaged_caches:\n  name: a\n  name: b\n",
       p + "managed_caches: duplicate field `name` at line 3 column 3"},
      {"version: 2\nversion: 2\n", p + "duplicate field `version`"},
      {"# leading comment\nversion: 2\nproject_artifacts: []\nproject_artifacts: []\n",
       p + "duplicate field `project_artifacts` at line 2 column 1"},
      {"version: \"2\"\n",
       p + "version: invalid type: string \"2\", expected u32 at line 1 column 10"},
      {"version: -1\n",
       p + "version: invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {"version: 4294967296\n",
       p + "version: invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"version: 2.0\n",
       p + "version: invalid type: floating point `2.0`, expected u32 at line 1 column 10"},
      {"version: ~\n", p + "version: invalid type: unit value, expected u32 at line 1 column 10"},
      {"version: 2\nproject_artifacts: {}\n",
       p + "project_artifacts: invalid type: map, expected a sequence at line 2 column 20"},
      {"version: 2\nproject_artifacts: x\n", p + "project_artifacts: invalid type: string \"x\", "
                                                 "expected a sequence at line 2 column 20"},
      {"version: 2\nmanaged_caches:\n  rules: ~\n",
       p + "managed_caches.rules: invalid type: unit value, expected a sequence at line 3 column "
           "10"},
      {"version: 2\nmanaged_caches: [1]\n",
       p + "managed_caches: invalid type: sequence, expected struct ManagedCacheSection at line 2 "
           "column 17"},
      {"version: 2\nproject_artifacts:\n  - 5\n",
       p + "project_artifacts[0]: invalid type: integer `5`, expected struct ProjectArtifactRule "
           "at line 3 column 5"},
      {"version: 2\nproject_artifacts:\n  - pattern: [a]\n",
       p + "project_artifacts[0].pattern: invalid type: sequence, expected a string at line 3 "
           "column 14"},
      {"version: 2\nproject_artifacts:\n  - {pattern: a, name: a, risk: LOW, description: d, "
       "indicators: [x, {y: 1}]}\n",
       p + "project_artifacts[0].indicators[1]: invalid type: map, expected a string at line 3 "
           "column 70"},
      {"- version: 2\n", p + "invalid type: sequence, expected struct CacheRulesRaw"},
      {"just text\n", p + "invalid type: string \"just text\", expected struct CacheRulesRaw"},
      // A key given twice inside a category value fails the load, at any depth.
      {"version: 2\ntools:\n  name: a\n  name: b\n", p + "duplicate entry with key \"name\""},
      {"version: 2\ntools:\n  rules:\n    - path: /a\n      foo: 1\n      foo: 2\n",
       p + "duplicate entry with key \"foo\""},
      {"version: 2\ntools:\n  x: {~: 1, null: 2}\n", p + "duplicate entry with null key"},
      {"version: 2\ntools:\n  x: {1: a, 0x1: b}\n", p + "duplicate entry with key 1"},
      {"version: 2\ntools:\n  x: {true: a, True: b}\n", p + "duplicate entry with key `true`"},
      // ... also inside an earlier value of a category key that is given twice.
      {"version: 2\ntools: {a: 1, a: 2}\ntools: {}\n", p + "duplicate entry with key \"a\""},
      // Of two faults, the first in the file is reported.
      {"version: 2\ntools: {a: 1, a: 2}\nproject_artifacts: [5]\n",
       p + "duplicate entry with key \"a\""},
      {"version: 2\nproject_artifacts: [5]\ntools: {a: 1, a: 2}\n",
       p + "project_artifacts[0]: invalid type: integer `5`, expected struct ProjectArtifactRule "
           "at line 2 column 21"},
      // Empty input, several documents, syntax.
      {"", p + "EOF while parsing a value"},
      {"version: 2\n---\nversion: 2\n",
       p + "deserializing from YAML containing more than one document is not supported"},
      {"version: 2\nproject_artifacts: [\n", p + "did not find expected node content at line 3 "
                                                 "column 1, while parsing a flow node"},
      {"version: 2\n  bad: indent\n",
       p + "mapping values are not allowed in this context at line 2 column 6"},
      {"version: 2\nx: *nowhere\n", p + "unknown anchor at line 2 column 4"},
  };
  // The YAML is printed with a failing case so it can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(load_error(c.yaml), c.error) << c.yaml;
}

TEST_F(RulesFile, ReadsEveryKindOfRule) {
  // The mixed fixture holds valid and invalid categories together, so one load checks both what is
  // kept and what is dropped.
  const auto rules = CacheRules::load(kFixtures / "mixed.yaml");
  ASSERT_TRUE(rules.has_value()) << rules.error();

  // Invalid categories are left out silently; a key followed by nothing is a category
  // without rules.
  std::set<std::string> ids;
  // The ids go into a set so the check does not depend on the iteration order of `categories`.
  for (const auto& [id, section] : rules->categories) ids.insert(id);
  EXPECT_EQ(ids,
            (std::set<std::string>{"empty_category", "package_manager_caches", "xcode_caches"}));

  const auto& xcode = rules->categories.at("xcode_caches");
  EXPECT_EQ(xcode.name, "Xcode");
  EXPECT_EQ(xcode.description, "Build products of Xcode");
  ASSERT_EQ(xcode.rules.size(), 2u);
  EXPECT_EQ(xcode.rules[0],
            (GlobalCacheRule{"~/Library/Developer/Xcode/DerivedData", "DerivedData", "LOW",
                             "Intermediate build files", std::vector<std::string>{"darwin"}, false,
                             false, false, true}));
  EXPECT_TRUE(xcode.rules[1].glob_pattern);
  EXPECT_FALSE(xcode.rules[1].platforms.has_value());

  const auto& apt = rules->categories.at("package_manager_caches").rules.at(0);
  EXPECT_EQ(apt.risk, "LOW");
  EXPECT_TRUE(apt.requires_elevation && apt.preserve_root);
  EXPECT_FALSE(apt.platforms.has_value());
  // A category key with no value compares equal to a default-built section: no name, no
  // description, no rules.
  EXPECT_EQ(rules->categories.at("empty_category"), CategorySection{});

  // Fixed sections take the text of any scalar, untyped; nothing gives "" or absent.
  ASSERT_EQ(rules->project_artifacts.size(), 2u);
  // The expected records show the loader's output for the fixture: name "10", an empty
  // description, and indicators present for the first record but absent for the second.
  EXPECT_EQ(rules->project_artifacts[0],
            (ProjectArtifactRule{"node_modules", "10", "LOW", "", false,
                                 std::vector<std::string>{"package.json"}, "npm install"}));
  EXPECT_EQ(rules->project_artifacts[1],
            (ProjectArtifactRule{"cmake-build-*", "CMake", "low", "CMake build folders", true,
                                 std::nullopt, std::nullopt}));
  ASSERT_EQ(rules->managed_caches.size(), 1u);
  EXPECT_EQ(rules->managed_caches[0], (ManagedCacheRule{"Docker", "docker", "MEDIUM",
                                                        "Images and build cache", std::nullopt}));

  // `clone` must copy deeply. The copy compares equal, but its first Xcode rule is at a different
  // address than the original's.
  const auto copy = rules->clone();
  EXPECT_EQ(copy, *rules);
  EXPECT_NE(&copy.categories.at("xcode_caches").rules[0],
            &rules->categories.at("xcode_caches").rules[0]);
}

// Each body is appended under `cat:` after a valid `keep` category. A bad `cat` must drop only
// itself, while the load still succeeds and `keep` survives.
TEST_F(RulesFile, CategoryValuesAreTypedAndAMismatchDropsOnlyThatCategory) {
  const std::string rule = "    - path: /p\n      name: n\n      risk: LOW\n      description: d\n";
  struct Case {
    std::string body;  // below "version: 2\ncat:\n"
    bool valid;
  } cases[] = {
      {"  rules:\n" + rule, true},
      {"", true},
      {"  rules:\n", true},
      {"  name: ~\n  description: null\n  rules: ~\n", true},
      {"  rules:\n" + rule + "      platforms: ~\n", true},
      {"  rules:\n" + rule + "      preserve_root: TRUE\n", true},
      {"  name: '10'\n  rules:\n" + rule, true},
      {"  name: 10\n", false},
      {"  name: true\n", false},
      {"  description: 1.5\n", false},
      {"  rules:\n    - path: /p\n      name: n\n      risk: LOW\n", false},  // no description
      {"  rules:\n    - path: /p\n      name: 10\n      risk: LOW\n      description: d\n", false},
      {"  rules:\n" + rule + "      preserve_root: \"true\"\n", false},
      {"  rules:\n" + rule + "      recursive_scan: ~\n", false},
      {"  rules:\n" + rule + "      platforms: darwin\n", false},
      {"  rules:\n" + rule + "      platforms: [1]\n", false},
      {"  rules:\n    - ~\n", false},
      {"  rules: {}\n", false},
      {"  rules: x\n", false},
      {"  - a\n", false},
      // Keys that are no text name no field and are skipped, in a section or a rule.
      {"  5: x\n  true: x\n  ~: x\n  ? [a, b]\n  : x\n", true},
      {"  rules:\n" + rule + "      5: x\n", true},
      {"  rules:\n" + rule + "      true: x\n", true},
      {"  rules:\n" + rule + "      ~: x\n", true},
      {"  rules:\n" + rule + "      ? {a: 1}\n      : x\n", true},
      {"  just text\n", false},
  };
  for (const auto& c : cases) {
    // The whole text is built per case, so one case's body never affects another case.
    const auto rules = load_text("version: 2\nkeep:\n  rules:\n" + rule + "cat:\n" + c.body);
    ASSERT_TRUE(rules.has_value()) << c.body << rules.error();
    EXPECT_EQ(rules->categories.contains("cat"), c.valid) << c.body;
    EXPECT_TRUE(rules->categories.contains("keep")) << c.body;
    // `category_metadata` lists only the categories that survived loading, so it must agree with
    // `categories` for `cat` in every case.
    EXPECT_EQ(rules->category_metadata().contains("cat"), c.valid) << c.body;
  }
}

// For a key given twice, the second value replaces the first, even when that makes a valid
// category invalid.
TEST_F(RulesFile, LaterCategoryKeyWins) {
  const std::string good = "  rules:\n    - {path: /p, name: n, risk: LOW, description: d}\n";
  auto rules = load_text("version: 2\ncat:\n  name: first\ncat:\n  name: second\n" + good);
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_EQ(rules->categories.at("cat").name, "second");

  rules = load_text("version: 2\ncat:\n" + good + "cat:\n  name: 10\n");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  // The second `cat` value has a non-text name, so the category is dropped. The earlier valid
  // value is not kept as a fallback.
  EXPECT_FALSE(rules->categories.contains("cat"));
}

// Each extra text adds keys that are a sequence, a map, an integer or a null. The `? [m]` key in
// the managed section itself must also be ignored, with one record of each kind still loaded.
TEST_F(RulesFile, FixedRecordsSkipKeysTheyDoNotDefineEvenComplexOnes) {
  const std::string rule = "{pattern: a, name: a, risk: LOW, description: d";
  const std::string managed = "{name: D, strategy: docker, risk: LOW, description: d";
  for (const std::string extra : {", ? [a, b] : x}", ", ? {k: v} : x}", ", 5: x, ~: y}"}) {
    const auto rules =
        load_text("version: 2\nproject_artifacts: [" + rule + extra +
                  "]\nmanaged_caches:\n  ? [m]\n  : x\n  rules: [" + managed + extra + "]\n");
    ASSERT_TRUE(rules.has_value()) << extra << rules.error();
    EXPECT_EQ(rules->project_artifacts.size(), 1u);
    EXPECT_EQ(rules->managed_caches.size(), 1u);
  }
}

// A managed section with only metadata, with a null value, or with no value at all yields no
// managed rules and no `managed_caches` metadata entry.
TEST_F(RulesFile, ManagedSectionWithoutRules) {
  for (const std::string body : {"managed_caches:\n  name: M\n  description: D\n",
                                 "managed_caches: ~\n", "managed_caches:\n"}) {
    const auto rules = load_text("version: 2\n" + body);
    ASSERT_TRUE(rules.has_value()) << body << rules.error();
    EXPECT_TRUE(rules->managed_caches.empty());
    EXPECT_FALSE(rules->category_metadata().contains("managed_caches"));
  }
}

// The `risk` anchor is defined under an unrelated top-level key, and the `*rule` alias repeats a
// whole mapping, so the second artifact carries the aliased risk.
TEST_F(RulesFile, AliasesAndLimits) {
  const auto rules = load_text(
      "version: 2\n"
      "common: &risk LOW\n"
      "project_artifacts:\n"
      "  - &rule {pattern: target, name: Target, risk: *risk, description: d}\n"
      "  - *rule\n");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  ASSERT_EQ(rules->project_artifacts.size(), 2u);
  EXPECT_EQ(rules->project_artifacts[1].risk, "LOW");

  // Deep nesting and alias bombs end in a failure text, not a crash or a hang.
  std::string deep = "version: 2\nx: " + std::string(200, '[') + std::string(200, ']') + "\n";
  // Column 131 is the 128th opening bracket after the three characters of `x: `.
  EXPECT_EQ(load_error(deep),
            "Failed to parse rules YAML: recursion limit exceeded at line 2 column 131");
  // Level `a0` has 10 scalars, and each of `a1` to `a9` holds 10 aliases to the level before. `a9`
  // therefore expands to 10^10 scalars, far past the node limit, so the loader must stop counting
  // without materialising them.
  std::string bomb = "version: 2\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb += fmt::format("a{}: &a{} [", i, i);
    for (int j = 0; j < 10; ++j) bomb += fmt::format("{}*a{}", j ? ", " : "", i - 1);
    bomb += "]\n";
  }
  EXPECT_TRUE(load_error(bomb).starts_with(
      "Failed to parse rules YAML: document too large: more than 1000000 nodes with aliases "
      "expanded at line "))
      << load_error(bomb);
  // Without aliases the message does not speak of them.
  std::string wide = "version: 2\nx: [";
  // The loop runs 1,000,001 times, which exceeds the limit by itself. Column 4 is the `[` that
  // opens the sequence.
  for (int i = 0; i <= 1'000'000; ++i) wide += "a,";
  wide += "]\n";
  EXPECT_EQ(load_error(wide),
            "Failed to parse rules YAML: document too large: more than 1000000 nodes at line 2 "
            "column 4");
}

// How category values are typed, shown the way failure texts name them.
TEST(CoreSchema, ScalarTyping) {
  // `described` is the exact wording failure texts use for the scalar's resolved type and value.
  struct Case {
    std::string scalar, described;
  } cases[] = {
      {"~", "unit value"},
      {"null", "unit value"},
      {"NULL", "unit value"},
      {"''", "string \"\""},
      {"True", "boolean `true`"},
      {"FALSE", "boolean `false`"},
      {"yes", "string \"yes\""},
      {"10", "integer `10`"},
      {"+10", "integer `10`"},
      {"-0", "integer `0`"},
      {"0x1F", "integer `31`"},
      {"0o17", "integer `15`"},
      // YAML 1.2 core schema: no binary form, no sign before 0x or 0o, leading zeros
      // are decimal.
      {"0b101", "string \"0b101\""},
      {"-0x10", "string \"-0x10\""},
      {"+0o7", "string \"+0o7\""},
      {"0o8", "string \"0o8\""},
      {"012", "integer `12`"},
      {"007", "integer `7`"},
      {"-012", "integer `-12`"},
      {"012.5", "floating point `12.5`"},
      {"1_000", "string \"1_000\""},
      {"340282366920938463463374607431768211455",
       "integer `340282366920938463463374607431768211455`"},
      {"1.5", "floating point `1.5`"},
      {".5", "floating point `0.5`"},
      {"1e3", "floating point `1000.0`"},
      {"-.inf", "floating point `-inf`"},
      {".NaN", "floating point `NaN`"},
      {"inf", "string \"inf\""},
      {"'10'", "string \"10\""},
      {"!!str 10", "string \"10\""},
      {"!!int '7'", "integer `7`"},
      {"~/Library/Caches", "string \"~/Library/Caches\""},
      {"\"a\\tb\"", "string \"a\\tb\""},
      {"[1]", "sequence"},
      {"{a: 1}", "map"},
  };
  for (const auto& c : cases) {
    // Each scalar is wrapped as the single item of a block sequence, so its typed node is
    // `items.at(0)`.
    const auto root = yaml::parse_document("- " + c.scalar + "\n");
    ASSERT_TRUE(root.has_value()) << c.scalar << root.error();
    EXPECT_EQ(yaml::describe(*(*root)->items.at(0)), c.described) << c.scalar;
  }
}

// A missing name is derived from the id, for example `browser_caches` becomes "Browser". A missing
// description stays absent.
TEST(CategoryMetadata, NamesDescriptionsAndFixedEntries) {
  CacheRules rules;
  rules.categories["browser_caches"] = CategorySection{std::nullopt, "Web", {}};
  rules.categories["xcode"] = CategorySection{"Xcode", std::nullopt, {}};
  rules.categories["project"] = CategorySection{"Mine", "own", {}};
  auto metadata = rules.category_metadata();
  EXPECT_EQ(metadata.at("browser_caches"), (CategoryMetadata{"Browser", "Web"}));
  EXPECT_EQ(metadata.at("xcode"), (CategoryMetadata{"Xcode", std::nullopt}));
  EXPECT_EQ(metadata.at("project"), (CategoryMetadata{"Mine", "own"}));
  EXPECT_FALSE(metadata.contains("managed_caches"));

  rules.project_artifacts.push_back({"target", "Target", "LOW", "d", false, {}, {}});
  rules.managed_caches.push_back({"Docker", "docker", "MEDIUM", "d", {}});
  metadata = rules.category_metadata();
  // Once any project artifact exists, the `project` entry takes fixed texts, replacing the
  // category's own `Mine`/`own` metadata.
  EXPECT_EQ(
      metadata.at("project"),
      (CategoryMetadata{"Project Artifacts",
                        "Build artifacts and dependency caches found in project directories"}));
  EXPECT_EQ(metadata.at("managed_caches"),
            (CategoryMetadata{"Managed", "Tools with built-in cleanup commands"}));
  // Four entries: the three categories, with `project` overwritten rather than added, plus
  // `managed_caches`, which now has a rule.
  EXPECT_EQ(metadata.size(), 4u);
}

// Three rules come from `b` and `a`, and the empty category adds none. The test fixes only that a
// category's rules stay adjacent and in their order, and that two calls give equal results.
TEST(GlobalRules, GroupedByCategoryInFileOrderAndStable) {
  CacheRules rules;
  rules.categories["b"].rules = {{"/b1", "b1", "LOW", "d", {}, false, false, false, false},
                                 {"/b2", "b2", "LOW", "d", {}, false, false, false, false}};
  rules.categories["a"].rules = {{"/a1", "a1", "LOW", "d", {}, false, false, false, false}};
  // `operator[]` inserts an empty section here, which must contribute no rules.
  rules.categories["empty"];
  const auto first = rules.global_rules_with_category();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first, rules.global_rules_with_category());
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& [rule, id] : first) seen.emplace_back(rule->path, id);
  const auto b1 =
      std::find(seen.begin(), seen.end(), std::pair<std::string, std::string>{"/b1", "b"});
  ASSERT_NE(b1, seen.end());
  EXPECT_EQ(*(b1 + 1), (std::pair<std::string, std::string>{"/b2", "b"}));
  // The result holds pointers into `rules` itself, not copies: the first pointer is the first rule
  // of the map's first category.
  EXPECT_EQ(first[0].first, &rules.categories.begin()->second.rules[0]);
}

// The cases show that `_caches` is removed in a single pass and that empty pieces between
// underscores vanish. Each remaining word starts with a capital letter.
TEST(HumanizeCategoryId, Table) {
  struct Case {
    std::string id, name;
  } cases[] = {
      {"package_manager_caches", "Package Manager"},
      {"browser_caches_old", "Browser Old"},
      {"iOS_simulator", "IOS Simulator"},
      {"dev__tools_", "Dev Tools"},
      {"_caches", ""},
      {"", ""},
      {"__cachescaches", "Caches"},  // one pass from the left
      {"stra\xC3\x9F"
       "e_\xC3\x9F"
       "ig",
       "Stra\xC3\x9F"
       "e SSig"},
      {"\xC5\x89x", "\xCA\xBCNx"},  // one character, two upper-case ones
      {"a\xE3\x80\x80"
       "b\xC2\xA0"
       "c",
       "A B C"},                           // ideographic and no-break space
      {"\xC7\x86ungla", "\xC7\x84ungla"},  // upper case, not title case
      {"x\tyZ", "X YZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_category_id(c.id), c.name) << c.id;
}

TEST(ShippedCatalogue, LoadsWithRulesForBothPlatforms) {
  const auto rules = CacheRules::load(stdfs::path(KESTRUNE_SOURCE_DIR) / "rules/cache_rules.yaml");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  std::set<std::string> platforms;
  std::set<std::string> risks;
  // Every shipped global rule must list its platforms. Together they must cover exactly darwin and
  // linux, and the risks exactly the three levels.
  for (const auto& [rule, id] : rules->global_rules_with_category()) {
    ASSERT_TRUE(rule->platforms.has_value()) << rule->path;
    platforms.insert(rule->platforms->begin(), rule->platforms->end());
    risks.insert(rule->risk);
  }
  EXPECT_EQ(platforms, (std::set<std::string>{"darwin", "linux"}));
  EXPECT_EQ(risks, (std::set<std::string>{"LOW", "MEDIUM", "HIGH"}));
  ASSERT_EQ(rules->managed_caches.size(), 1u);
  EXPECT_EQ(rules->managed_caches[0].strategy, "docker");
  EXPECT_FALSE(rules->project_artifacts.empty());
  for (const auto& rule : rules->project_artifacts) {
    // Every shipped project artifact must say whether it can be regenerated.
    EXPECT_TRUE(rule.can_regenerate.has_value()) << rule.pattern;
  }
  // Every category the file defines made it in: none was dropped as invalid.
  std::ifstream file(stdfs::path(KESTRUNE_SOURCE_DIR) / "rules/cache_rules.yaml");
  std::size_t top_level_keys = 0;
  for (std::string line; std::getline(file, line);) {
    // Only unindented lines with a colon are counted; comment and list-item lines are skipped, and
    // blank lines fail the first test.
    if (!line.empty() && line[0] != ' ' && line[0] != '#' && line[0] != '-' &&
        line.find(':') != std::string::npos) {
      ++top_level_keys;
    }
  }
  // A category dropped as invalid at load would make this count fall short, since the file itself
  // still lists its key.
  EXPECT_EQ(rules->categories.size(), top_level_keys - 3);
  // The category panel tells every category apart by its name.
  std::set<std::string> names;
  for (const auto& [id, entry] : rules->category_metadata()) {
    // `insert` reports false on a repeated name, which flags the duplicate category name.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  }
}

}  // namespace
}  // namespace kestrune::engine
