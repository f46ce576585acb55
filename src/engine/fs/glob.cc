#include "engine/fs/glob.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace kestrune::engine::fs {
namespace {

// Bytes that are not valid UTF-8 become values above the Unicode range, one per byte, so
// they only ever match themselves, "?" or "*".
constexpr char32_t kRawByteBase = 0x110000;

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      if (overlong || surrogate || cp > 0x10FFFF) ok = false;
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(kRawByteBase + c);
      ++i;
    }
  }
  return out;
}

}  // namespace

namespace {

struct PChar {
  char32_t c;
  bool escaped;
};

// The pattern's characters, each "\" joined to the character it escapes (a final "\"
// stands for itself).
std::vector<PChar> pattern_chars(std::string_view pattern, std::size_t& work) {
  const auto cps = decode(pattern);
  std::vector<PChar> chars;
  chars.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i, ++work) {
    if (cps[i] == U'\\' && i + 1 < cps.size()) {
      chars.push_back({cps[++i], true});
    } else {
      chars.push_back({cps[i], false});
    }
  }
  return chars;
}

struct Token {
  enum class Kind { Char, Any, Star, Class, Open, Comma, Close } kind = Kind::Char;
  char32_t ch = 0;
  std::size_t first = 0, end = 0;  // a class: its members are chars[first, end)
  bool negated = false;
  bool group = false;  // an Open or Close that pairs with another
};

// Splits the pattern into tokens in one pass. A class runs from its "[" (and "!" or "^")
// to the first unescaped "]" after its first member; without one the "[" is a character.
std::vector<Token> tokenize(const std::vector<PChar>& chars, std::size_t& work) {
  const std::size_t n = chars.size();
  auto is = [&](std::size_t i, char32_t c) {
    return i < n && !chars[i].escaped && chars[i].c == c;
  };
  // next_close[i]: the first unescaped "]" at or after i, n when there is none.
  std::vector<std::size_t> next_close(n + 1, n);
  for (std::size_t i = n; i-- > 0; ++work) next_close[i] = is(i, U']') ? i : next_close[i + 1];

  std::vector<Token> tokens;
  tokens.reserve(n);
  for (std::size_t i = 0; i < n; ++work) {
    const PChar pc = chars[i];
    Token t;
    t.ch = pc.c;
    if (!pc.escaped) {
      switch (pc.c) {
        case U'*':
          t.kind = Token::Kind::Star;
          break;
        case U'?':
          t.kind = Token::Kind::Any;
          break;
        case U'{':
          t.kind = Token::Kind::Open;
          break;
        case U',':
          t.kind = Token::Kind::Comma;
          break;
        case U'}':
          t.kind = Token::Kind::Close;
          break;
        case U'[': {
          std::size_t first = i + 1;
          const bool negated = is(first, U'!') || is(first, U'^');
          if (negated) ++first;
          const std::size_t close = first < n ? next_close[first + 1] : n;
          if (close < n) {
            t.kind = Token::Kind::Class;
            t.first = first;
            t.end = close;
            t.negated = negated;
            tokens.push_back(t);
            i = close + 1;
            continue;
          }
          break;
        }
        default:
          break;
      }
    }
    tokens.push_back(t);
    ++i;
  }

  // Braces pair as they nest; a "{" left open and a "}" that closes nothing are characters.
  std::vector<std::size_t> open;
  for (std::size_t k = 0; k < tokens.size(); ++k, ++work) {
    if (tokens[k].kind == Token::Kind::Open) {
      open.push_back(k);
    } else if (tokens[k].kind == Token::Kind::Close && !open.empty()) {
      tokens[open.back()].group = true;
      tokens[k].group = true;
      open.pop_back();
    }
  }
  return tokens;
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern, std::size_t* work) {
  std::size_t steps = 0;
  const std::vector<PChar> chars = pattern_chars(pattern, steps);
  const std::vector<Token> tokens = tokenize(chars, steps);

  // Built front to back. A hole is a link still to be pointed at the next state: a state's
  // `next` (slot -1) or one of a fork's branches.
  struct Hole {
    int state;
    int slot;
  };
  struct Group {
    int fork;
    std::vector<Hole> ends;  // the ends of the branches seen so far
  };
  std::vector<Hole> holes;
  std::vector<Group> groups;
  auto link = [&](int target) {
    for (const Hole& h : holes) {
      State& s = states_[static_cast<std::size_t>(h.state)];
      if (h.slot < 0) {
        s.next = target;
      } else {
        s.forks[static_cast<std::size_t>(h.slot)] = target;
      }
      ++steps;
    }
    holes.clear();
  };
  auto add = [&](State state) {
    const int index = static_cast<int>(states_.size());
    states_.push_back(std::move(state));
    link(index);
    return index;
  };

  states_.reserve(tokens.size() + 2);
  State jump;
  jump.kind = State::Kind::Jump;
  start_ = add(std::move(jump));
  holes.push_back({start_, -1});
  bool after_star = false;
  for (const Token& t : tokens) {
    ++steps;
    State state;
    state.kind = State::Kind::Literal;
    const bool star = t.kind == Token::Kind::Star;
    if (star && after_star) continue;  // "**" is "*"
    after_star = star;
    switch (t.kind) {
      case Token::Kind::Any:
        state.kind = State::Kind::Any;
        break;
      case Token::Kind::Star:
        state.kind = State::Kind::Star;
        break;
      case Token::Kind::Class: {
        state.kind = State::Kind::Class;
        state.negated = t.negated;
        for (std::size_t k = t.first; k < t.end; ++steps) {
          const char32_t low = chars[k].c;
          if (k + 2 < t.end && !chars[k + 1].escaped && chars[k + 1].c == U'-') {
            state.ranges.push_back({low, chars[k + 2].c});
            k += 3;
          } else {
            state.ranges.push_back({low, low});
            ++k;
          }
        }
        break;
      }
      case Token::Kind::Open:
        if (t.group) {
          state.kind = State::Kind::Fork;
          state.forks.push_back(-1);
          const int fork = add(std::move(state));
          holes.push_back({fork, 0});
          groups.push_back({fork, {}});
          continue;
        }
        state.ch = t.ch;
        break;
      case Token::Kind::Comma:
        if (!groups.empty()) {
          Group& g = groups.back();
          g.ends.insert(g.ends.end(), holes.begin(), holes.end());
          std::vector<int>& forks = states_[static_cast<std::size_t>(g.fork)].forks;
          forks.push_back(-1);
          holes.assign({Hole{g.fork, static_cast<int>(forks.size()) - 1}});
          continue;
        }
        state.ch = t.ch;
        break;
      case Token::Kind::Close:
        if (t.group) {
          Group& g = groups.back();
          g.ends.insert(g.ends.end(), holes.begin(), holes.end());
          holes = std::move(g.ends);
          groups.pop_back();
          // The branches meet in one state, so no link passes through more than one group.
          state.kind = State::Kind::Jump;
          break;
        }
        state.ch = t.ch;
        break;
      case Token::Kind::Char:
        state.ch = t.ch;
        break;
    }
    const int index = add(std::move(state));
    holes.push_back({index, -1});
  }
  add(State{});  // the end
  if (work != nullptr) *work = steps;
}

bool GlobPattern::State::takes(char32_t c, std::size_t& steps) const {
  switch (kind) {
    case Kind::Literal:
      return c == ch;
    case Kind::Any:
      return true;
    case Kind::Class: {
      bool in = false;
      for (const Range& r : ranges) {
        ++steps;
        if (c >= r.low && c <= r.high) {
          in = true;
          break;
        }
      }
      return in != negated;
    }
    default:
      return false;
  }
}

bool GlobPattern::matches(std::string_view name, std::size_t* work) const {
  const std::vector<char32_t> chars = decode(name);
  std::size_t steps = chars.size();
  // The states the name can be in that consume its next character, each listed once per
  // step, and whether the end is reached.
  std::vector<int> current, following, pending;
  std::vector<std::size_t> seen(states_.size(), 0);
  std::size_t step = 1;
  bool at_end = false;
  // Adds `from` and every state reachable from it without consuming a character.
  auto reach = [&](int from, std::vector<int>& into) {
    pending.push_back(from);
    while (!pending.empty()) {
      const int s = pending.back();
      pending.pop_back();
      ++steps;
      if (seen[static_cast<std::size_t>(s)] == step) continue;
      seen[static_cast<std::size_t>(s)] = step;
      const State& state = states_[static_cast<std::size_t>(s)];
      switch (state.kind) {
        case State::Kind::End:
          at_end = true;
          break;
        case State::Kind::Fork:
          pending.insert(pending.end(), state.forks.begin(), state.forks.end());
          break;
        case State::Kind::Jump:
          pending.push_back(state.next);
          break;
        case State::Kind::Star:
          into.push_back(s);
          pending.push_back(state.next);
          break;
        default:
          into.push_back(s);
          break;
      }
    }
  };
  reach(start_, current);
  bool matched = true;
  for (const char32_t c : chars) {
    if (current.empty()) {  // characters left and nothing to take them
      matched = false;
      break;
    }
    ++step;
    at_end = false;
    following.clear();
    for (const int s : current) {
      const State& state = states_[static_cast<std::size_t>(s)];
      if (state.kind == State::Kind::Star) {
        reach(s, following);  // the star takes the character and stays
      } else if (state.takes(c, steps)) {
        reach(state.next, following);
      }
    }
    current.swap(following);
  }
  if (work != nullptr) *work += steps;
  return matched && at_end;
}

GlobPattern GlobPattern::any_of(const std::vector<std::string>& patterns) {
  GlobPattern all;
  State fork;
  fork.kind = State::Kind::Fork;
  all.states_.push_back(std::move(fork));
  all.start_ = 0;
  for (const std::string& text : patterns) {
    GlobPattern one(text);
    const int offset = static_cast<int>(all.states_.size());
    all.states_.front().forks.push_back(one.start_ + offset);
    for (State& state : one.states_) {
      if (state.next >= 0) state.next += offset;
      for (int& branch : state.forks) {
        if (branch >= 0) branch += offset;
      }
      all.states_.push_back(std::move(state));
    }
  }
  return all;
}

namespace {

// What the matcher keeps before it starts afresh: sets of states, and their entries.
constexpr std::size_t kMaxKeptSets = 4096;
constexpr std::size_t kMaxKeptEntries = std::size_t{1} << 21;

}  // namespace

struct GlobMatcher::Cache {
  // One set of states a name can be in: the states that take the next character, and
  // the ends reached. Where each character leads is filled in as names need it.
  struct Set {
    std::vector<int> states;
    bool accepting = false;
    std::array<int, 128> ascii;
    std::unordered_map<char32_t, int> other;
  };
  struct Hash {
    std::size_t operator()(const std::vector<int>& states) const {
      std::size_t h = states.size();
      for (const int s : states) h = (h ^ static_cast<std::size_t>(s)) * 0x100000001b3ULL;
      return h;
    }
  };
  std::vector<Set> sets;
  std::unordered_map<std::vector<int>, int, Hash> index;
  std::size_t entries = 0;

  // Scratch of one step.
  std::vector<std::size_t> seen;
  std::size_t step = 0;
  std::vector<int> pending, following;
};

GlobMatcher::GlobMatcher(GlobPattern pattern)
    : pattern_(std::move(pattern)), cache_(std::make_unique<Cache>()) {}
GlobMatcher::~GlobMatcher() = default;
GlobMatcher::GlobMatcher(GlobMatcher&&) noexcept = default;
GlobMatcher& GlobMatcher::operator=(GlobMatcher&&) noexcept = default;

bool GlobMatcher::matches(std::string_view name) {
  using State = GlobPattern::State;
  Cache& cache = *cache_;
  const auto& states = pattern_.states_;
  if (cache.sets.size() > kMaxKeptSets || cache.entries > kMaxKeptEntries) {
    cache.sets.clear();
    cache.index.clear();
    cache.entries = 0;
  }
  if (cache.seen.size() != states.size()) cache.seen.assign(states.size(), 0);

  // Adds `from` and every state reachable from it without taking a character.
  auto reach = [&](int from) {
    cache.pending.push_back(from);
    while (!cache.pending.empty()) {
      const int s = cache.pending.back();
      cache.pending.pop_back();
      if (cache.seen[static_cast<std::size_t>(s)] == cache.step) continue;
      cache.seen[static_cast<std::size_t>(s)] = cache.step;
      const State& state = states[static_cast<std::size_t>(s)];
      switch (state.kind) {
        case State::Kind::Fork:
          cache.pending.insert(cache.pending.end(), state.forks.begin(), state.forks.end());
          break;
        case State::Kind::Jump:
          cache.pending.push_back(state.next);
          break;
        case State::Kind::Star:
          cache.following.push_back(s);
          cache.pending.push_back(state.next);
          break;
        default:  // the end, and states that take one character
          cache.following.push_back(s);
          break;
      }
    }
  };
  // The set in `following`, kept once.
  auto keep = [&]() -> int {
    std::sort(cache.following.begin(), cache.following.end());
    if (auto found = cache.index.find(cache.following); found != cache.index.end()) {
      return found->second;
    }
    Cache::Set set;
    set.states = cache.following;
    set.accepting = std::any_of(set.states.begin(), set.states.end(), [&](int s) {
      return states[static_cast<std::size_t>(s)].kind == State::Kind::End;
    });
    set.ascii.fill(-1);
    const int id = static_cast<int>(cache.sets.size());
    cache.entries += set.states.size() + 1;
    cache.index.emplace(set.states, id);
    cache.sets.push_back(std::move(set));
    return id;
  };
  auto begin_step = [&] {
    ++cache.step;
    cache.following.clear();
  };

  if (cache.sets.empty()) {
    begin_step();
    reach(pattern_.start_);
    keep();  // the start is always set 0
  }
  // A list that takes no name (no patterns) answers at once, with nothing decoded.
  if (cache.sets.front().states.empty() && !cache.sets.front().accepting) return false;
  std::size_t ignored_steps = 0;  // the work counter is the plain match's
  int current = 0;
  for (const char32_t c : decode(name)) {
    if (cache.sets[static_cast<std::size_t>(current)].states.empty()) return false;
    int* known = nullptr;
    {
      Cache::Set& set = cache.sets[static_cast<std::size_t>(current)];
      if (c < set.ascii.size()) {
        known = &set.ascii[c];
      } else if (auto found = set.other.find(c); found != set.other.end()) {
        known = &found->second;
      }
      if (known != nullptr && *known >= 0) {
        current = *known;
        continue;
      }
    }
    begin_step();
    for (const int s : cache.sets[static_cast<std::size_t>(current)].states) {
      const State& state = states[static_cast<std::size_t>(s)];
      if (state.kind == State::Kind::Star) {
        reach(s);  // the star takes the character and stays
      } else if (state.takes(c, ignored_steps)) {
        reach(state.next);
      }
    }
    const int next = keep();  // may move the sets: look the one left up again
    Cache::Set& set = cache.sets[static_cast<std::size_t>(current)];
    if (c < set.ascii.size()) {
      set.ascii[c] = next;
    } else {
      set.other[c] = next;
    }
    current = next;
  }
  return cache.sets[static_cast<std::size_t>(current)].accepting;
}

}  // namespace kestrune::engine::fs
