#include "engine/fs/glob.h"

#include <cstdint>

namespace kestrune::fs {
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

struct GlobPattern::Parser {
  struct PChar {
    char32_t c;
    bool escaped;
  };
  std::vector<PChar> chars;

  explicit Parser(std::string_view pattern) {
    const auto cps = decode(pattern);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (cps[i] == U'\\' && i + 1 < cps.size()) {
        chars.push_back({cps[++i], true});
      } else {
        chars.push_back({cps[i], false});
      }
    }
  }

  bool is(std::size_t i, char32_t c) const {
    return i < chars.size() && !chars[i].escaped && chars[i].c == c;
  }

  // A class starting at the "[" at `i`; on success `end` is just past the "]".
  bool parse_class(std::size_t i, Item& item, std::size_t& end) const {
    std::size_t k = i + 1;
    item = Item{};
    item.kind = Item::Kind::Class;
    if (is(k, U'!') || is(k, U'^')) {
      item.negated = true;
      ++k;
    }
    bool first = true;
    while (k < chars.size()) {
      if (!first && is(k, U']')) {
        end = k + 1;
        return true;
      }
      first = false;
      const char32_t low = chars[k].c;
      if (is(k + 1, U'-') && k + 2 < chars.size() && !is(k + 2, U']')) {
        const char32_t high = chars[k + 2].c;
        item.ranges.push_back({low, high});
        k += 3;
      } else {
        item.ranges.push_back({low, low});
        ++k;
      }
    }
    return false;
  }

  // Items from `i` up to the end, or inside braces up to an unescaped "," or "}".
  Sequence parse_sequence(std::size_t& i, bool in_braces) const {
    Sequence seq;
    while (i < chars.size()) {
      const PChar pc = chars[i];
      if (in_braces && !pc.escaped && (pc.c == U',' || pc.c == U'}')) break;
      Item item;
      if (!pc.escaped && pc.c == U'*') {
        ++i;
        if (!seq.empty() && seq.back().kind == Item::Kind::Star) continue;
        item.kind = Item::Kind::Star;
      } else if (!pc.escaped && pc.c == U'?') {
        ++i;
        item.kind = Item::Kind::Any;
      } else if (!pc.escaped && pc.c == U'[') {
        std::size_t end = 0;
        if (parse_class(i, item, end)) {
          i = end;
        } else {
          item = Item{};
          item.ch = pc.c;
          ++i;
        }
      } else if (!pc.escaped && pc.c == U'{') {
        std::size_t k = i + 1;
        if (parse_alternatives(k, item)) {
          i = k;
        } else {
          item = Item{};
          item.ch = pc.c;
          ++i;
        }
      } else {
        item.ch = pc.c;
        ++i;
      }
      seq.push_back(std::move(item));
    }
    return seq;
  }

  // Branches after a "{" at `i - 1`; on success `i` is just past the closing "}".
  bool parse_alternatives(std::size_t& i, Item& item) const {
    item = Item{};
    item.kind = Item::Kind::Alternatives;
    std::size_t k = i;
    while (true) {
      item.branches.push_back(parse_sequence(k, true));
      if (k >= chars.size()) return false;
      if (is(k, U'}')) {
        i = k + 1;
        return true;
      }
      ++k;  // the ","
    }
  }
};

int GlobPattern::compile(const Sequence& seq, int after) {
  int next = after;
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    const Item& item = *it;
    State state;
    state.next = next;
    switch (item.kind) {
      case Item::Kind::Literal:
        state.kind = State::Kind::Literal;
        state.ch = item.ch;
        break;
      case Item::Kind::Any:
        state.kind = State::Kind::Any;
        break;
      case Item::Kind::Class:
        state.kind = State::Kind::Class;
        state.negated = item.negated;
        state.ranges = item.ranges;
        break;
      case Item::Kind::Star:
        state.kind = State::Kind::Star;
        break;
      case Item::Kind::Alternatives:
        state.kind = State::Kind::Fork;
        for (const Sequence& branch : item.branches) state.forks.push_back(compile(branch, next));
        break;
    }
    states_.push_back(std::move(state));
    next = static_cast<int>(states_.size()) - 1;
  }
  return next;
}

GlobPattern::GlobPattern(std::string_view pattern) {
  const Parser parser(pattern);
  std::size_t i = 0;
  const Sequence items = parser.parse_sequence(i, false);
  states_.push_back(State{});  // the end, at 0
  start_ = compile(items, 0);
}

bool GlobPattern::matches(std::string_view name) const {
  const std::vector<char32_t> chars = decode(name);
  // The states the name can be in that consume its next character, each listed once per
  // step, and whether the end is reached.
  std::vector<int> current, following;
  std::vector<std::size_t> seen(states_.size(), 0);
  std::size_t step = 1;
  bool at_end = false;
  // Adds `s` and every state reachable from it without consuming a character.
  auto reach = [&](auto& self, int s, std::vector<int>& into) -> void {
    if (seen[s] == step) return;
    seen[s] = step;
    const State& state = states_[s];
    switch (state.kind) {
      case State::Kind::End:
        at_end = true;
        return;
      case State::Kind::Fork:
        for (const int f : state.forks) self(self, f, into);
        return;
      case State::Kind::Star:
        into.push_back(s);
        self(self, state.next, into);
        return;
      default:
        into.push_back(s);
        return;
    }
  };
  reach(reach, start_, current);
  for (const char32_t c : chars) {
    if (current.empty()) return false;  // characters left and nothing to take them
    ++step;
    at_end = false;
    following.clear();
    for (const int s : current) {
      const State& state = states_[s];
      bool consumed = false;
      switch (state.kind) {
        case State::Kind::Literal:
          consumed = c == state.ch;
          break;
        case State::Kind::Any:
          consumed = true;
          break;
        case State::Kind::Class: {
          bool in = false;
          for (const Range& r : state.ranges) {
            if (c >= r.low && c <= r.high) {
              in = true;
              break;
            }
          }
          consumed = in != state.negated;
          break;
        }
        case State::Kind::Star:
          reach(reach, s, following);  // the star takes the character and stays
          break;
        default:
          break;
      }
      if (consumed) reach(reach, state.next, following);
    }
    current.swap(following);
  }
  return at_end;
}

bool glob_match(std::string_view pattern, std::string_view name) {
  return GlobPattern(pattern).matches(name);
}

}  // namespace kestrune::fs
