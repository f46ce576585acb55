// Whole-name glob matching, case-sensitive: "*" any run of characters (also none), "?" one
// character, "[a-z]" a class with ranges ("!" or "^" first negates it), "{a,b}" alternatives
// (they may nest), and "\" takes the next character literally. A "[" or "{" that is never
// closed stands for itself, and so does a "}" that closes nothing.
//
// Compiling takes time linear in the pattern's length, and matching a name takes at most
// the number of states times the name's length (plus one) steps, whatever the pattern
// holds: nothing recurses over the pattern, so no pattern can exhaust the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::engine::fs {

class GlobPattern {
 public:
  // `work`, when given, receives the number of elementary steps the compile took.
  explicit GlobPattern(std::string_view pattern, std::size_t* work = nullptr);

  // One pattern that a name matches when it matches any of `patterns`; none for an
  // empty list.
  static GlobPattern any_of(const std::vector<std::string>& patterns);

  // True when the whole of `name` matches. Characters are UTF-8 code points; bytes that are
  // not valid UTF-8 count as one character each. `work`, when given, is raised by the
  // number of state visits the match took.
  bool matches(std::string_view name, std::size_t* work = nullptr) const;

 private:
  struct Range {
    char32_t low, high;
  };

  // The pattern as a small automaton: each state consumes one character (a literal, "?",
  // a class), or is a star (consumes any character and stays, or moves on without
  // consuming), a fork into alternatives, a jump, or the end. A name is matched by
  // following the set of states it can be in, so the time is linear in the name's length
  // whatever the number of stars or alternatives.
  struct State {
    enum class Kind { Literal, Any, Class, Star, Fork, Jump, End } kind = Kind::End;
    char32_t ch = 0;
    bool negated = false;  // the class
    std::vector<Range> ranges;
    int next = -1;
    std::vector<int> forks;

    // Whether the state takes the character `c` and moves on to `next` (a star's own
    // step is the caller's); `steps` is raised by the class ranges looked at.
    bool takes(char32_t c, std::size_t& steps) const;
  };

  GlobPattern() = default;

  std::vector<State> states_;
  int start_ = 0;

  friend class GlobMatcher;
};

// Matches many names against one pattern at a cost of about one step per character,
// however many stars and alternatives the pattern holds: each set of states a name can
// be in is kept with the set each character leads to, so later names that pass through
// the same sets reuse them (states of a lazily built deterministic automaton). What is
// kept is bounded; past the bound it is dropped and built afresh. Gives the answers of
// GlobPattern::matches. One matcher is for one thread at a time.
class GlobMatcher {
 public:
  explicit GlobMatcher(GlobPattern pattern);
  ~GlobMatcher();
  GlobMatcher(GlobMatcher&&) noexcept;
  GlobMatcher& operator=(GlobMatcher&&) noexcept;

  bool matches(std::string_view name);

 private:
  struct Cache;
  GlobPattern pattern_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace kestrune::engine::fs
