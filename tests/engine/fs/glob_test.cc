#include "engine/fs/glob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrune::engine::fs {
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
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.name), c.match) << c.pattern << " vs " << c.name;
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
      {"[ab", "[ab", true},                                  // unclosed class stands for itself
      {"{ab", "{ab", true},                                  // unclosed brace stands for itself
      {"a,b", "a,b", true},                                  // a comma outside braces is literal
      {"x}", "x}", true},           {"{a{b}", "{ab", true},  // the outer "{" is never closed
      {"{a,b", "{a,b", true},                                // nor here: the comma stays literal
      {"{[}]}", "}", true},                                  // a class inside braces may hold "}"
      {"[!]", "[!]", true},    // "]" first is a member, so this class never closes
      {"}{a,b}", "}b", true},  // a "}" that closes nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.name), c.match) << c.pattern << " vs " << c.name;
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

// The matcher that keeps its sets answers as the plain match does, for one pattern and
// for a list taken as one, name after name (so sets kept for one name serve the next),
// and after it has had to start afresh.
TEST(Glob, MatcherAnswersAsThePlainMatch) {
  const std::vector<std::string> patterns = {
      "node_modules", "*",           "com.*",   "*.cache", "a*b*c",     "?",
      "caf?",         "[a-c]x",      "[!a-c]x", "{a,b}",   "build{,s}", "{x{1,2},y}z",
      "{*.o,*.a}",    "\\*",         "[ab",     "{ab",     "}{a,b}",    "*a*?*[a]*{a,x}*b",
      "{*x,*x,*x}",   "{*a,*b,*c}d", "",        "\xff*"};
  std::vector<std::string> names = {"",
                                    "node_modules",
                                    "anything",
                                    "com.",
                                    "com.example",
                                    "a.cache",
                                    "a.cache.bak",
                                    "aXXbYYc",
                                    "aXXbYY",
                                    "x",
                                    "xy",
                                    "caf\xC3\xA9",
                                    "bx",
                                    "dx",
                                    "a",
                                    "b",
                                    "ab",
                                    "builds",
                                    "x2z",
                                    "yz",
                                    "x3z",
                                    "lib.a",
                                    "*",
                                    "[ab",
                                    "{ab",
                                    "}b",
                                    "aaab",
                                    "ad",
                                    "xd",
                                    "\xff",
                                    "\xff\xfe",
                                    std::string(250, 'a') + "b",
                                    std::string(250, 'x')};
  for (const std::string& pattern : patterns) {
    GlobMatcher one(GlobPattern::any_of({pattern}));
    for (int round = 0; round < 2; ++round) {
      for (const std::string& name : names) {
        EXPECT_EQ(one.matches(name), GlobPattern(pattern).matches(name))
            << pattern << " vs " << name;
      }
    }
  }
  std::vector<std::string> list;  // without the pattern that takes every name
  std::copy_if(patterns.begin(), patterns.end(), std::back_inserter(list),
               [](const std::string& p) { return p != "*"; });
  GlobMatcher all(GlobPattern::any_of(list));
  GlobMatcher none(GlobPattern::any_of({}));
  // Enough distinct long names to pass what the matcher keeps, more than once.
  for (int i = 0; i < 20000; ++i) names.push_back(std::to_string(i * 7919) + std::string(200, 'q'));
  for (const std::string& name : names) {
    const bool any = std::any_of(list.begin(), list.end(), [&](const std::string& p) {
      return GlobPattern(p).matches(name);
    });
    EXPECT_EQ(all.matches(name), any) << name;
    EXPECT_FALSE(none.matches(name)) << name;
  }
}

// Patterns built to blow up a parser: unclosed braces and classes, deep nesting. Each must
// compile in work linear in its length, match in work bounded by its states times the name,
// and give the result of the plain reading (an unclosed "{" or "[" is a character).
TEST(Glob, PathologicalPatternsStayLinear) {
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  constexpr std::size_t kN = 100'000;
  struct Case {
    const char* label;
    std::string pattern, name;
    bool match;
  } cases[] = {
      {"unclosed braces", std::string(kN, '{'), std::string(kN, '{'), true},
      {"unclosed alternatives", repeat("{a,", kN), repeat("{a,", kN), true},
      {"unclosed alternatives, other name", repeat("{a,", kN), "a", false},
      {"deep nesting", std::string(kN, '{') + "a" + std::string(kN, '}'), "a", true},
      {"deep nesting with empty branches", repeat("{,", kN) + "x" + std::string(kN, '}'), "x",
       true},
      {"unclosed classes", std::string(kN, '['), std::string(kN, '['), true},
      {"unclosed negated classes", repeat("[!", kN), "[!", false},
      {"closed class after many opens", std::string(kN, '[') + "]", "[", true},
      {"stars and nesting", repeat("{*,", kN) + "b" + std::string(kN, '}'), "aab", true},
  };
  for (const auto& c : cases) {
    std::size_t compile_work = 0;
    const GlobPattern p(c.pattern, &compile_work);
    EXPECT_LE(compile_work, 8 * c.pattern.size()) << c.label;
    // A compiled pattern has at most its length plus two states.
    std::size_t match_work = 0;
    EXPECT_EQ(p.matches(c.name, &match_work), c.match) << c.label;
    EXPECT_LE(match_work, 4 * (c.pattern.size() + 2) * (c.name.size() + 1)) << c.label;
  }
}

}  // namespace
}  // namespace kestrune::engine::fs
