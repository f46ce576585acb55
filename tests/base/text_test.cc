// UTF-8 repair and path equality.
#include <gtest/gtest.h>

#include "base/path_eq.h"
#include "base/utf8.h"

namespace kestrune::base {
namespace {

// Each maximal invalid run becomes one U+FFFD (EF BF BD): the cut-off two-byte prefix gives a
// single replacement, while the surrogate and the overlong form give one replacement per byte, as
// the cases below show.
TEST(Utf8, LossyTextReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // cut-off sequence: one replacement
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: per byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_text(std::string_view(c.in)), c.out) << c.in;
    // A text counts as valid exactly when lossy_text leaves it unchanged, so one table checks both
    // functions.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
  // The lone 0xFF after "abc" is reported at byte offset 3 with a fault length of 1.
  EXPECT_EQ(first_utf8_fault("abc\xFF").index, 3u);
  EXPECT_EQ(first_utf8_fault("abc\xFF").length, 1u);
}

// Paths compare by component: trailing, doubled and "." components are ignored, but ".." is not
// resolved, case matters, and a relative path never equals an absolute one.
TEST(PathEquality, ComponentWise) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"/r", "/r/", true},      {"/r//a", "/r/a", true}, {"/r/./a", "/r/a", true},
      {"/r/../a", "/a", false}, {"/R", "/r", false},     {"r", "/r", false},
      {"./r", "r", false},      {"/", "//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  // path_inside counts a path as inside itself, even with a trailing slash, and matches whole
  // components, so "/rx" is not inside "/r".
  EXPECT_TRUE(path_inside("/r/a", "/r"));
  EXPECT_TRUE(path_inside("/r", "/r/"));
  EXPECT_FALSE(path_inside("/rx", "/r"));
  EXPECT_FALSE(path_inside("/r", "/r/a"));
}

}  // namespace
}  // namespace kestrune::base
