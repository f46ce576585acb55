/*
 * Checks the JSON forms of cache locations, scan and clean results, category metadata and risk
 * levels, in both directions. to_json_text writes members in declaration order under camelCase
 * keys and omits unset optionals. to_json_value builds an object that read_location reads back to
 * an equal location. Writers fail with base::kInvalidUtf8Path for any path that is not UTF-8, and
 * they replace bad bytes in other texts. The reader takes an object or a 17-element array, and
 * each failure is one message whose exact wording these tests fix.
 */
#include "engine/json_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace kestrune::engine {
namespace {

using nlohmann::json;

// Sets the members that are always written and leaves every optional unset, which gives exactly
// ten members in the text.
CacheLocation bare_location() {
  CacheLocation l;
  l.path = "/home/u/.cache/pip";
  l.name = "pip";
  l.risk = RiskLevel::LOW;
  l.description = "Wheels";
  l.size = 42;
  l.exists = true;
  l.category = "package_manager_caches";
  return l;
}

// Also fills every optional, so the full member order is written and every optional field is read
// back.
CacheLocation full_location() {
  CacheLocation l = bare_location();
  l.platforms = std::vector<std::string>{"linux", "darwin"};
  l.requires_elevation = true;
  l.preserve_root = true;
  l.pattern = "node_modules";
  l.glob_pattern = true;
  l.can_regenerate = "npm install";
  l.indicators = std::vector<std::string>{"package.json"};
  l.project_root = "web";
  l.managed_strategy = "docker";
  l.managed_option_id = "images";
  return l;
}

// requiresElevation, preserveRoot and globPattern are written even when false; only unset
// optionals are left out.
TEST(LocationText, BareLocationHasTenMembersInDeclarationOrder) {
  EXPECT_EQ(to_json_text(bare_location()).value(),
            R"({"path":"/home/u/.cache/pip","name":"pip","risk":"LOW","description":"Wheels",)"
            R"("size":42,"exists":true,"requiresElevation":false,"preserveRoot":false,)"
            R"("globPattern":false,"category":"package_manager_caches"})");
}

TEST(LocationText, FullLocationKeepsDeclarationOrderAndEmptyOptionals) {
  EXPECT_EQ(to_json_text(full_location()).value(),
            R"({"path":"/home/u/.cache/pip","name":"pip","risk":"LOW","description":"Wheels",)"
            R"("size":42,"exists":true,"platforms":["linux","darwin"],"requiresElevation":true,)"
            R"("preserveRoot":true,"pattern":"node_modules","globPattern":true,)"
            R"("canRegenerate":"npm install","indicators":["package.json"],"projectRoot":"web",)"
            R"("category":"package_manager_caches","managedStrategy":"docker",)"
            R"("managedOptionId":"images"})");

  // An optional holding an empty value is still written, unlike one that is unset.
  CacheLocation empty = bare_location();
  empty.platforms = std::vector<std::string>{};
  empty.pattern = "";
  const auto text = to_json_text(empty).value();
  EXPECT_NE(text.find(R"("platforms":[],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pattern":"",)"), std::string::npos) << text;
}

TEST(LocationText, EscapesAsJsonRequires) {
  CacheLocation l = bare_location();
  // The first 13 bytes cover the characters JSON must escape plus other control bytes. 0x7f and
  // the multi-byte UTF-8 after it must stay raw, and "/" is not escaped.
  l.name = std::string("q\"b\\s\b\t\n\f\r\x01\x1f\x7f", 13) + "caf\xC3\xA9/\xE2\x82\xAC";
  const auto text = to_json_text(l).value();
  EXPECT_NE(text.find(R"("name":"q\"b\\s\b\t\n\f\r\u0001\u001f)"
                      "\x7f"
                      "caf\xC3\xA9/\xE2\x82\xAC\""),
            std::string::npos)
      << text;
  // Parsing the text back must give the original bytes, so every escape round-trips.
  EXPECT_EQ(json::parse(text)["name"], l.name);
}

TEST(LocationText, NonUtf8PathFailsEveryWriter) {
  const std::filesystem::path bad = "/tmp/bad\xFF";
  CacheLocation l = bare_location();
  l.path = bad;
  // Every writer reports this one message, whether the bad path is a location's path or a key or
  // value of parent_map. The same holds for a key of other_sizes and for a removed or failed path
  // of a clean result.
  const std::string kText(base::kInvalidUtf8Path);
  EXPECT_EQ(to_json_text(l).error(), kText);
  EXPECT_EQ(to_json_text(std::vector{bare_location(), l}).error(), kText);
  EXPECT_EQ(to_json_value(l).error(), kText);

  ScanResult with_location;
  with_location.locations = {l};
  ScanResult parent_key, parent_value, other_key;
  parent_key.parent_map[bad] = "/ok";
  parent_value.parent_map["/ok"] = bad;
  other_key.other_sizes[bad] = 1;
  for (const auto* result : {&with_location, &parent_key, &parent_value, &other_key}) {
    EXPECT_EQ(to_json_text(*result).error(), kText);
  }

  CleanResult removed, failed;
  removed.removed = {bad};
  failed.failed = {{bad, "Permission denied (os error 13)"}};
  EXPECT_EQ(to_json_text(removed).error(), kText);
  EXPECT_EQ(to_json_text(failed).error(), kText);
}

TEST(LocationText, BadBytesInOtherTextsBecomeReplacementCharacters) {
  CacheLocation l = bare_location();
  l.description = "x\xFFy";
  const auto text = to_json_text(l).value();
  // The invalid byte becomes the three UTF-8 bytes of U+FFFD, and the bytes around it are kept.
  EXPECT_EQ(json::parse(text)["description"], "x\xEF\xBF\xBDy");
}

TEST(ResultText, ScanAndCleanResults) {
  ScanResult empty_scan;
  // Empty containers are still written, as [] and {}.
  EXPECT_EQ(to_json_text(empty_scan).value(), R"({"locations":[],"parentMap":{},"otherSizes":{}})");

  ScanResult scan;
  scan.locations = {bare_location()};
  scan.parent_map["/r/a"] = "/r";
  scan.other_sizes["/r"] = 7;
  EXPECT_EQ(to_json_text(scan).value(),
            R"({"locations":[)" + to_json_text(bare_location()).value() +
                R"(],"parentMap":{"/r/a":"/r"},"otherSizes":{"/r":7}})");

  EXPECT_EQ(to_json_text(CleanResult{}).value(), R"({"removed":[],"failed":[],"bytesFreed":0})");
  CleanResult clean;
  clean.removed = {"/a", "/b"};
  clean.failed = {{"/c", "Permission denied (os error 13)"}};
  // The largest unsigned 64-bit value must be written as exact digits, not as a floating-point
  // number.
  clean.bytes_freed = 18446744073709551615ull;
  EXPECT_EQ(to_json_text(clean).value(),
            R"j({"removed":["/a","/b"],"failed":[["/c","Permission denied (os error 13)"]],)j"
            R"("bytesFreed":18446744073709551615})");
}

TEST(ResultText, CategoryMetadataAndRisk) {
  CategoryMetadataMap metadata;
  metadata["project"] = {"Project Artifacts", "Build output"};
  metadata["xcode"] = {"Xcode", std::nullopt};
  // A missing category description is left out of that category's object.
  EXPECT_EQ(to_json_text(metadata),
            R"({"project":{"name":"Project Artifacts","description":"Build output"},)"
            R"("xcode":{"name":"Xcode"}})");
  EXPECT_EQ(to_json_text(RiskLevel::HIGH), "\"HIGH\"");
}

TEST(LocationValue, SortedKeysSameOmissionsAndReadsBack) {
  // nlohmann::json's default object type keeps its keys sorted, so the value form lists the same
  // ten members alphabetically.
  const auto value = to_json_value(bare_location()).value();
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "description", "exists", "globPattern",
                                            "name", "path", "preserveRoot", "requiresElevation",
                                            "risk", "size"}));
  for (const auto& l : {bare_location(), full_location()}) {
    // Both the value and the text parsed back must read as a location equal to the original, bare
    // and full.
    EXPECT_EQ(read_location(to_json_value(l).value()).value(), l);
    EXPECT_EQ(read_location(json::parse(to_json_text(l).value())).value(), l);
  }
}

// The object of a full location with one member replaced.
json object_with(const std::string& key, const json& value) {
  // Starting from the full location lets a test break exactly one member while all the others stay
  // valid.
  json object = to_json_value(full_location()).value();
  object[key] = value;
  return object;
}

TEST(LocationReader, ObjectFormFailures) {
  json missing_name = json::parse(R"({"path":"/p"})");
  // A present member of the wrong type is reported ahead of members that are missing, such as name
  // here.
  json only_wrong_category = json::parse(R"({"path":"/p","category":5,"risk":"LOW"})");
  json capital_path = to_json_value(bare_location()).value();
  capital_path.erase("path");
  // Keys match case-sensitively, so "Path" does not stand in for "path".
  capital_path["Path"] = "/p";
  struct Case {
    json value;
    std::string error;
  } cases[] = {
      {json::object(), "missing field `path`"},
      {missing_name, "missing field `name`"},
      {capital_path, "missing field `path`"},
      {only_wrong_category, "invalid type: integer `5`, expected a string"},
      {object_with("path", 1), "invalid type: integer `1`, expected path string"},
      {object_with("name", nullptr), "invalid type: null, expected a string"},
      {object_with("size", "x"), "invalid type: string \"x\", expected u64"},
      {object_with("size", -1), "invalid value: integer `-1`, expected u64"},
      {object_with("size", 1.0), "invalid type: floating point `1.0`, expected u64"},
      {object_with("size", 2.5), "invalid type: floating point `2.5`, expected u64"},
      {object_with("size", json::parse("18446744073709551616")),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {object_with("size", json::parse("1e-7")),
       "invalid type: floating point `0.0000001`, expected u64"},
      {object_with("exists", nullptr), "invalid type: null, expected a boolean"},
      {object_with("globPattern", "true"), "invalid type: string \"true\", expected a boolean"},
      {object_with("platforms", "linux"), "invalid type: string \"linux\", expected a sequence"},
      {object_with("indicators", json::array({"a", 2})),
       "invalid type: integer `2`, expected a string"},
      {object_with("pattern", json::object()), "invalid type: map, expected a string"},
      {object_with("managedOptionId", json::array()), "invalid type: sequence, expected a string"},
      {object_with("risk", "low"),
       "unknown variant `low`, expected one of `LOW`, `MEDIUM`, `HIGH`"},
      {object_with("risk", "Medium"),
       "unknown variant `Medium`, expected one of `LOW`, `MEDIUM`, `HIGH`"},
      {object_with("risk", 1), "invalid type: integer `1`, expected string or map"},
      {object_with("risk", true), "invalid type: boolean `true`, expected string or map"},
      {object_with("risk", json::object()), "invalid value: map, expected map with a single key"},
      {object_with("risk", json::parse(R"({"LOW":null,"HIGH":null})")),
       "invalid value: map, expected map with a single key"},
      {object_with("risk", json::parse(R"({"low":null})")),
       "unknown variant `low`, expected one of `LOW`, `MEDIUM`, `HIGH`"},
      {object_with("risk", json::parse(R"({"LOW":1})")),
       "invalid type: integer `1`, expected unit"},
      {json("x"), "invalid type: string \"x\", expected struct CacheLocation"},
      {json(nullptr), "invalid type: null, expected struct CacheLocation"},
  };
  for (const auto& c : cases) {
    const auto result = read_location(c.value);
    ASSERT_FALSE(result.has_value()) << c.value.dump();
    EXPECT_EQ(result.error(), c.error) << c.value.dump();
  }
}

// Unknown keys are ignored and null counts as absent for optionals. Missing booleans and size read
// as false and 0.
TEST(LocationReader, ObjectFormDefaultsNullsAndUnknownKeys) {
  const auto l =
      read_location(json::parse(R"({"path":"/p","name":"n","risk":"HIGH","description":"d",)"
                                R"("category":"c","pattern":null,"platforms":null,)"
                                R"("extra":{"anything":[1,2]},"Size":"ignored"})"))
          .value();
  EXPECT_EQ(l.risk, RiskLevel::HIGH);
  EXPECT_EQ(l.size, 0u);
  EXPECT_FALSE(l.exists || l.requires_elevation || l.preserve_root || l.glob_pattern);
  EXPECT_FALSE(l.pattern.has_value());
  EXPECT_FALSE(l.platforms.has_value());
  // A null read as absent is written back as absent, not as null.
  EXPECT_EQ(to_json_text(l).value().find("pattern"), std::string::npos);

  // The largest unsigned 64-bit integer is accepted as a size.
  EXPECT_EQ(read_location(object_with("size", json::parse("18446744073709551615")))->size,
            18446744073709551615ull);
  EXPECT_EQ(read_location(object_with("risk", json::parse(R"({"MEDIUM":null})")))->risk,
            RiskLevel::MEDIUM);
  // The last of two equal keys in the text is the one read.
  EXPECT_EQ(read_location(json::parse(R"({"path":"/a","path":"/b","name":"n","risk":"LOW",)"
                                      R"("description":"d","category":"c"})"))
                ->path,
            "/b");
}

// Builds the 17-element array form in declaration order. It dereferences every optional, so only a
// fully set location may be passed, and risk is fixed at "LOW" to match both builders.
json as_array(const CacheLocation& l) {
  return json::array({l.path.native(), l.name, "LOW", l.description, l.size, l.exists, *l.platforms,
                      l.requires_elevation, l.preserve_root, *l.pattern, l.glob_pattern,
                      *l.can_regenerate, *l.indicators, *l.project_root, l.category,
                      *l.managed_strategy, *l.managed_option_id});
}

TEST(LocationReader, ArrayFormReadsSameLocationAndCountsLength) {
  const auto full = as_array(full_location());
  EXPECT_EQ(read_location(full).value(), full_location());

  // Expected failure number for each shorter array: the first missing member that has
  // no default.
  const int expected_number[] = {0, 1, 2, 3, 6, 6, 6, 9, 9, 9, 11, 11, 12, 13, 14, 15, 16};
  for (std::size_t n = 0; n < 17; ++n) {
    json shorter = json::array();
    for (std::size_t i = 0; i < n; ++i) shorter.push_back(full[i]);
    // Size, exists, requiresElevation, preserveRoot and globPattern have defaults in array form,
    // and the optionals do not. For example, n = 7 holds members 0 to 6. Members 7 and 8 then
    // default, and pattern at 9 has no default, so the message says 9.
    EXPECT_EQ(read_location(shorter).error(),
              "invalid length " + std::to_string(expected_number[n]) +
                  ", expected struct CacheLocation with 17 elements")
        << n;
  }
  json longer = full;
  longer.push_back(1);
  // An extra element is reported with the full count of 18.
  EXPECT_EQ(read_location(longer).error(), "invalid length 18, expected fewer elements in array");
  // An element's type fault comes before the length fault.
  longer[4] = "big";
  // longer still has 18 elements, yet the bad size at index 4 is what is reported.
  EXPECT_EQ(read_location(longer).error(), "invalid type: string \"big\", expected u64");
  json wrong_path = full;
  wrong_path[0] = nullptr;
  // A path must be a string in array form too; null is not taken as absent here.
  EXPECT_EQ(read_location(wrong_path).error(), "invalid type: null, expected path string");
}

TEST(LocationReader, ListFailsAsAWholeAtFirstBadElement) {
  const json good = to_json_value(bare_location()).value();
  EXPECT_EQ(read_locations(json::array({good, good})).value().size(), 2u);
  // The error is that of the second element, so the whole list is refused; the third element, a
  // bare number, is not reported.
  EXPECT_EQ(read_locations(json::array({good, json::object(), 3})).error(), "missing field `path`");
  EXPECT_EQ(read_locations(json::object()).error(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(read_locations(json::array()).value().empty());
}

// Produces the text used inside error messages: a kind word, then a scalar's value in backticks,
// or a string in escaped double quotes. Arrays and objects give only "sequence" and "map".
TEST(DescribeValue, EachJsonKind) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {nullptr, "null"},
      {false, "boolean `false`"},
      {json::parse("-12"), "integer `-12`"},
      {json::parse("12"), "integer `12`"},
      {json::parse("1.5"), "floating point `1.5`"},
      {json::parse("-0.25"), "floating point `-0.25`"},
      {json::parse("1e300"), "floating point `1" + std::string(300, '0') + ".0`"},
      {json::parse("123.456e1"), "floating point `1234.56`"},
      {"a\"b\\c\nd", "string \"a\\\"b\\\\c\\nd\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace kestrune::engine
