/*
 * Checks that each scan and clean event variant serializes to exactly the expected compact JSON
 * text, with a "type" tag and camelCase member names. Invalid path bytes are replaced in event
 * paths, but a found location carrying such a path yields no text at all.
 */
#include "engine/events.h"

#include <gtest/gtest.h>

#include "engine/json_forms.h"

namespace kestrune::engine {
namespace {

// Fills name, risk, description and category so the serialized location has fixed values; every
// other member keeps its default.
CacheLocation bare_location(std::filesystem::path path) {
  CacheLocation l;
  l.path = std::move(path);
  l.name = "Cache";
  l.risk = RiskLevel::MEDIUM;
  l.description = "d";
  l.category = "c";
  return l;
}

TEST(ScanEventText, EveryVariant) {
  using namespace scan_event;
  const auto location = bare_location("/c");
  struct Case {
    ScanEvent event;
    std::string text;
  } cases[] = {
      {Started{3}, R"({"type":"started","totalPaths":3})"},
      {Searching{"/home/u/.cache", 1},
       R"({"type":"searching","path":"/home/u/.cache","pathsScanned":1})"},
      {Found{location}, R"({"type":"found","location":)" + to_json_text(location).value() + "}"},
      {SizeCalculated{"/c", 18446744073709551615ull},
       R"({"type":"sizeCalculated","path":"/c","size":18446744073709551615})"},
      {Completed{}, R"({"type":"completed"})"},
      {Error{std::nullopt, "walk failed"},
       R"({"type":"error","path":null,"message":"walk failed"})"},
      {Error{"/p\"q", "Permission denied (os error 13)"},
       R"j({"type":"error","path":"/p\"q","message":"Permission denied (os error 13)"})j"},
      // Bad bytes in a message path are replaced, the message is still written.
      {Searching{"/p/\xFF\xFEx", 2},
       "{\"type\":\"searching\",\"path\":\"/p/\xEF\xBF\xBD\xEF\xBF\xBDx\",\"pathsScanned\":2}"},
  };
  // value() throws when serialization gives no text, so a variant that cannot be written fails the
  // test instead of being compared.
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.event).value(), c.text);
  // The found location has exactly its ten members.
  const auto found = nlohmann::json::parse(*to_json_text(ScanEvent{Found{location}}));
  EXPECT_EQ(found["location"].size(), 10u);
}

TEST(ScanEventText, FoundLocationWithNonUtf8PathIsNotWritten) {
  // Unlike the Searching case above, where bad bytes are replaced, a location path holding them
  // makes the whole event unwritable.
  EXPECT_FALSE(to_json_text(ScanEvent{scan_event::Found{bare_location("/x\xC0")}}).has_value());
}

TEST(CleanEventText, EveryVariant) {
  using namespace clean_event;
  struct Case {
    CleanEvent event;
    std::string text;
  } cases[] = {
      {Started{0}, R"({"type":"started","totalItems":0})"},
      {Removing{"/a", 4}, R"({"type":"removing","path":"/a","index":4})"},
      {Removing{"/\xFF", 0}, "{\"type\":\"removing\",\"path\":\"/\xEF\xBF\xBD\",\"index\":0}"},
      {Removed{"/a", 10}, R"({"type":"removed","path":"/a","bytesFreed":10})"},
      {Failed{"/a", "Permission denied (os error 13)"},
       R"j({"type":"failed","path":"/a","error":"Permission denied (os error 13)"})j"},
      {Completed{10}, R"({"type":"completed","totalFreed":10})"},
      {ElevationRequired{{"/a", "/b"}}, R"({"type":"elevationRequired","paths":["/a","/b"]})"},
  };
  // A zero item count and a zero index are still written as plain numbers, not left out.
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.event).value(), c.text);
}

}  // namespace
}  // namespace kestrune::engine
