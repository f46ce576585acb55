#include "engine/fs/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::fs {
namespace {

TEST(Glob, MatchesWholeNamesCaseSensitively) {
  struct Case {
    const char* pattern;
    std::string name;
    bool match;
  } cases[] = {
      {"node_modules", "node_modules", true},
      {"node_modules", "Node_modules", false},
      {"node", "node_modules", false},  // whole name, not a prefix
      {"*", "", true},
      {"*", "anything", true},
      {"com.*", "com.example", true},
      {"com.*", "com.", true},
      {"com.*", "org.example", false},
      {"*.cache", "a.cache", true},
      {"*.cache", "a.cache.bak", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"caf?", "caf\xC3\xA9", true},
      {"vendor*", "vendor", true},
      {"vendor*", "vendor2", true},
      {"vendor*", "avendor", false},
      // Many stars against a long name: matched correctly however the stars may split it.
      {"*a*a*a*a*b", std::string(250, 'a'), false},
      {"*a*a*a*a*b", std::string(250, 'a') + "b", true},
      {"*a*a*a*a*b", "aaab", false},
      {"*a*?*[a]*{a,x}*b", std::string(250, 'a') + "b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Glob, ClassesBracesAndEscapes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"[a-c]x", "bx", true},       {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},      {"[!a-c]x", "ax", false},
      {"[^a-c]x", "dx", true},      {"[^a-c]x", "bx", false},
      {"[abc]", "c", true},         {"[]]", "]", true},   // "]" first is a member
      {"[!]]", "a", true},          {"[a-]", "-", true},  // "-" last is a member
      {"[0-9][0-9]", "42", true},   {"[0-9][0-9]", "4a", false},
      {"{a,b}", "a", true},         {"{a,b}", "b", true},
      {"{a,b}", "c", false},        {"{a,b}", "ab", false},
      {"build{,s}", "build", true}, {"build{,s}", "builds", true},
      {"{x{1,2},y}z", "x2z", true},  // nested alternatives
      {"{x{1,2},y}z", "yz", true},  {"{x{1,2},y}z", "x3z", false},
      {"{*.o,*.a}", "lib.a", true}, {"\\*", "*", true},
      {"\\*", "a", false},          {"\\?x", "?x", true},
      {"a\\[b", "a[b", true},       {"\\{a,b\\}", "{a,b}", true},
      {"[ab", "[ab", true},  // unclosed class stands for itself
      {"{ab", "{ab", true},  // unclosed brace stands for itself
      {"a,b", "a,b", true},  // a comma outside braces is literal
      {"x}", "x}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Glob, CompiledPatternIsReusable) {
  const GlobPattern p("*.{js,ts}");
  EXPECT_TRUE(p.matches("a.js"));
  EXPECT_TRUE(p.matches("b.ts"));
  EXPECT_FALSE(p.matches("c.rs"));
  // Many stars against a long name that does not match finishes (no blow-up in practice).
  EXPECT_FALSE(GlobPattern("*a*a*a*a*a*b").matches(std::string(60, 'a')));
}

}  // namespace
}  // namespace kestrune::fs
