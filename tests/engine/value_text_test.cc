// How an offending text is quoted inside a failure text, beside the JSON literal of the
// records: the two differ exactly in the control characters.
#include "engine/value_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/json_forms.h"

namespace kestrune::engine {
namespace {

TEST(ValueText, QuotedTextsAndJsonLiteralsEscapeControlCharactersEachTheirWay) {
  struct Case {
    std::string text, quoted, json;
  } cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"q\"b\\s", R"("q\"b\\s")", R"("q\"b\\s")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\0", 1), R"("\0")", R"("\u0000")"},
      {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")"},
      {"\x01\x1f", R"("\u{1}\u{1f}")", R"("\u0001\u001f")"},
      {"\x7f", R"("\u{7f}")", "\"\x7f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_bytes(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(quoted_text(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(json_string(c.text), c.json) << c.json;
  }
  // Bytes that are not UTF-8: kept as they stand, or each sequence replaced by U+FFFD.
  EXPECT_EQ(quoted_bytes("a\xFF"), "\"a\xFF\"");
  EXPECT_EQ(quoted_text("a\xFF"), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(json_string("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kestrune::engine
