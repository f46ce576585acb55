// Whole-name glob matching, case-sensitive: "*" any run of characters (also none), "?" one
// character, "[a-z]" a class with ranges ("!" or "^" first negates it), "{a,b}" alternatives
// (they may nest), and "\" takes the next character literally. A "[" or "{" that is never
// closed stands for itself.
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::fs {

class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);

  // True when the whole of `name` matches. Characters are UTF-8 code points; bytes that are
  // not valid UTF-8 count as one character each.
  bool matches(std::string_view name) const;

 private:
  struct Range {
    char32_t low, high;
  };
  struct Item {
    enum class Kind { Literal, Any, Star, Class, Alternatives } kind = Kind::Literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
    std::vector<std::vector<Item>> branches;
  };
  using Sequence = std::vector<Item>;
  struct Parser;

  // The pattern as a small automaton: each state consumes one character (a literal, "?",
  // a class), or is a star (consumes any character and stays, or moves on without
  // consuming), a fork into alternatives, or the end. A name is matched by following the
  // set of states it can be in, so the time is linear in the name's length whatever the
  // number of stars or alternatives.
  struct State {
    enum class Kind { Literal, Any, Class, Star, Fork, End } kind = Kind::End;
    char32_t ch = 0;
    bool negated = false;  // the class
    std::vector<Range> ranges;
    int next = -1;
    std::vector<int> forks;
  };
  int compile(const Sequence& seq, int after);

  std::vector<State> states_;
  int start_ = 0;
};

// GlobPattern(pattern).matches(name).
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace kestrune::fs
