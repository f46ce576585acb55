/*
 * Builds a shared node tree from libyaml's event stream and types its scalars by the YAML core
 * schema. parse_document pulls events one at a time from EventSource and hands them to
 * TreeBuilder. TreeBuilder keeps a stack of open collections and a table of anchors, and attaches
 * each finished node to its parent while tracking height and weight, so that deep or
 * alias-expanded documents are refused. type_scalar picks a scalar's type from its tag, style and
 * text, and describe and canonical_key build on it for failure texts and for comparing values.
 * Each event pointer from EventSource is valid only until the next call to next().
 */
#include "engine/yaml_tree.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/value_text.h"

namespace kestrune::engine::yaml {
namespace {

// Standard tags as the parser spells them. type_scalar and canonical_key compare node tags against
// these exact texts.
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

Mark mark_of(const yaml_mark_t& mark) { return Mark{mark.line, mark.column}; }

std::string libyaml_fault(const yaml_parser_t& parser) {
  std::string out = parser.problem ? parser.problem : "unknown YAML fault";
  const Mark problem = mark_of(parser.problem_mark);
  out += position_text(problem);
  if (parser.context) {
    out += ", ";
    out += parser.context;
    const Mark context = mark_of(parser.context_mark);
    if (context.line != problem.line || context.column != problem.column) {
      out += position_text(context);
    }
  }
  return out;
}

// Any style not listed, including libyaml's plain and "any" styles, is treated as Plain.
ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

// A missing tag or anchor becomes "", so "no tag" and an empty tag compare the same.
std::string text_of(const yaml_char_t* chars) {
  return chars ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
}

// Owns the parser and the current event.
class EventSource {
 public:
  // The parser reads the caller's bytes in place, so the text must stay alive while events are
  // being read.
  explicit EventSource(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  // The last event is still owned here unless next() failed or was never called.
  ~EventSource() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // The next event, or a failure text.
  std::expected<const yaml_event_t*, std::string> next() {
    // The previous event is freed before the next parse, so a pointer returned earlier dangles
    // after this call. On failure has_event_ stays false, so the destructor does not free the
    // event twice.
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    if (!yaml_parser_parse(&parser_, &event_)) return std::unexpected(libyaml_fault(parser_));
    has_event_ = true;
    return &event_;
  }

 private:
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
};

// A collection still open: its anchor is registered only when it closes, and pending_key holds a
// mapping key until its value arrives.
struct Frame {
  std::shared_ptr<Node> node;
  std::string anchor;
  NodePtr pending_key;
};

class TreeBuilder {
 public:
  // Adds a finished node to the collection being built, or makes it the root.
  std::optional<std::string> attach(NodePtr node) {
    // With no open collection, the finished node is the whole document.
    if (stack_.empty()) {
      root_ = std::move(node);
      return std::nullopt;
    }
    Frame& top = stack_.back();
    Node& parent = *top.node;
    // Height is one more than the tallest child; a scalar (height 1) inside a sequence makes the
    // sequence height 2. An aliased node brings its own height, so depth counts through aliases.
    if (node->height + 1 > parent.height) parent.height = node->height + 1;
    // An alias adds the whole weight of its anchored node, so repeating "*a" counts every
    // expansion. Capping at kMaxWeight + 1 keeps repeated sums from overflowing while still
    // tripping the check below.
    parent.weight = std::min(parent.weight + node->weight, kMaxWeight + 1);
    if (parent.kind == NodeKind::Sequence) {
      parent.items.push_back(std::move(node));
    } else if (!top.pending_key) {
      top.pending_key = std::move(node);
    } else {
      parent.entries.emplace_back(std::move(top.pending_key), std::move(node));
      top.pending_key.reset();
    }
    if (parent.height > kMaxDepth) return "recursion limit exceeded" + position_text(parent.start);
    if (parent.weight > kMaxWeight) {
      return fmt::format("document too large: more than {} nodes{}", kMaxWeight,
                         saw_alias_ ? " with aliases expanded" : "") +
             position_text(parent.start);
    }
    return std::nullopt;
  }

  std::optional<std::string> open(NodeKind kind, const yaml_event_t& event, const char* anchor,
                                  const char* tag) {
    // Refused before pushing, so the stack never holds more than kMaxDepth frames. A new node
    // starts with weight 1 and height 1 until children attach.
    if (stack_.size() >= kMaxDepth) {
      return "recursion limit exceeded" + position_text(mark_of(event.start_mark));
    }
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->start = mark_of(event.start_mark);
    node->tag = tag ? tag : "";
    // The anchor is kept in the frame rather than registered now, so an alias inside the
    // collection cannot reach the collection itself.
    stack_.push_back(Frame{std::move(node), anchor ? anchor : "", nullptr});
    return std::nullopt;
  }

  std::optional<std::string> close() {
    // Relies on libyaml pairing each end event with an earlier start event, so the stack is not
    // empty here.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    NodePtr node = std::move(frame.node);
    // Registered after all children are attached, so later aliases share the finished node. A
    // reused anchor name replaces the earlier mapping.
    if (!frame.anchor.empty()) anchors_[frame.anchor] = node;
    return attach(std::move(node));
  }

  std::optional<std::string> scalar(const yaml_event_t& event) {
    const auto& s = event.data.scalar;
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Scalar;
    node->start = mark_of(event.start_mark);
    node->tag = text_of(s.tag);
    // Assigned with the explicit length, so NUL bytes inside the value are kept.
    node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
    node->style = style_of(s.style);
    if (s.anchor) anchors_[text_of(s.anchor)] = node;
    return attach(std::move(node));
  }

  // The same shared node is attached again, not copied. saw_alias_ only changes the wording of the
  // size failure.
  std::optional<std::string> alias(const yaml_event_t& event) {
    saw_alias_ = true;
    const auto found = anchors_.find(text_of(event.data.alias.anchor));
    if (found == anchors_.end()) {
      return "unknown anchor" + position_text(mark_of(event.start_mark));
    }
    return attach(found->second);
  }

  // Null until the outermost node has been attached.
  NodePtr root() const { return root_; }

 private:
  std::vector<Frame> stack_;
  std::unordered_map<std::string, NodePtr> anchors_;
  NodePtr root_;
  bool saw_alias_ = false;
};

// Any radix other than 2, 8 or 10 is checked as hexadecimal. An empty text is never all digits.
bool all_digits(std::string_view s, int radix) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [radix](char c) {
    if (radix == 2) return c == '0' || c == '1';
    if (radix == 8) return c >= '0' && c <= '7';
    if (radix == 10) return c >= '0' && c <= '9';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Digits in the given radix; nothing on an empty text, a bad digit or overflow.
std::optional<unsigned __int128> parse_digits(std::string_view s, int radix) {
  if (!all_digits(s, radix)) return std::nullopt;
  unsigned __int128 value = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (const char c : s) {
    // Letters are lowered with | 0x20, so 'F' and 'f' both give 15.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // value * radix + digit fits in max exactly when value <= (max - digit) / radix, so the test
    // runs before the multiplication can wrap.
    if (value > (max - static_cast<unsigned>(digit)) / static_cast<unsigned>(radix)) {
      return std::nullopt;
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
  }
  return value;
}

// YAML 1.2 core schema integers: [-+]?[0-9]+ (leading zeros allowed), 0o[0-7]+ and
// 0x[0-9a-fA-F]+ (no sign before the prefixed forms, and no binary form).
std::optional<TypedScalar> parse_int(std::string_view s) {
  if (s.starts_with("0x")) {
    if (auto v = parse_digits(s.substr(2), 16))
      return TypedScalar{ScalarType::Int, false, false, *v, 0};
    return std::nullopt;
  }
  if (s.starts_with("0o")) {
    if (auto v = parse_digits(s.substr(2), 8))
      return TypedScalar{ScalarType::Int, false, false, *v, 0};
    return std::nullopt;
  }
  const bool negative = s.starts_with('-');
  // A signed prefixed form such as "-0x1" reaches parse_digits as "0x1" in radix 10 and fails on
  // the 'x'.
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  const auto v = parse_digits(s, 10);
  if (!v) return std::nullopt;
  if (!negative) return TypedScalar{ScalarType::Int, false, false, *v, 0};
  // A magnitude of at most 2^127 keeps the negative value within a signed 128-bit range. "-0"
  // yields magnitude 0 with negative false.
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 127;
  if (*v > limit) return std::nullopt;
  return TypedScalar{ScalarType::Int, false, *v != 0, *v, 0};
}

// A decimal floating-point text: digits with an optional point and exponent.
bool is_decimal_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Any leftover character, such as a second point or a suffix, rejects the text.
  return i == s.size();
}

std::optional<double> parse_float(std::string_view s) {
  std::string_view unsigned_part = s;
  // One '+' is stripped here because std::from_chars accepts '-' but not '+'. A second sign is
  // refused, since is_decimal_float would otherwise accept "+-1".
  if (unsigned_part.starts_with('+')) {
    unsigned_part.remove_prefix(1);
    if (unsigned_part.starts_with('+') || unsigned_part.starts_with('-')) return std::nullopt;
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return HUGE_VAL;
  }
  // Checked on the whole text, because unsigned_part still begins with '-' when the text is
  // negative.
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  // NaN is accepted only unsigned, so "+.nan" falls through to the decimal check and fails.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  if (!is_decimal_float(unsigned_part)) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
  // A value out of range for double, such as "1e999", makes from_chars report an error, so that
  // text is not a float and a plain scalar falls back to a string.
  if (ec != std::errc() || end != unsigned_part.data() + unsigned_part.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// An empty text counts as null, which is what a key followed by nothing holds.
bool is_null_text(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> bool_text(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Digits are produced least significant first and then reversed: 120 gives "021", then "120".
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string int_text(const TypedScalar& t) {
  return (t.negative ? "-" : "") + u128_text(t.magnitude);
}

// A scalar typed as the core schema would for a plain, untagged text.
TypedScalar type_plain_text(std::string_view s) {
  // The order matters. Integers are tried before floats, so "5" is Int while "1e3", which is not
  // an integer, is Float.
  if (is_null_text(s)) return TypedScalar{ScalarType::Null};
  if (auto b = bool_text(s)) return TypedScalar{ScalarType::Bool, *b};
  if (auto i = parse_int(s)) return *i;
  if (auto f = parse_float(s)) return TypedScalar{ScalarType::Float, false, false, 0, *f};
  return TypedScalar{ScalarType::String};
}

}  // namespace

std::string position_text(Mark mark) {
  // A mark at the very first character also gives "", so a fault there carries no position.
  if (mark.line == 0 && mark.column == 0) return "";
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::expected<NodePtr, std::string> parse_document(std::string_view text) {
  EventSource events(text);
  TreeBuilder builder;
  int documents = 0;
  // Runs until stream end or the first fault. Stream start, document end and other events change
  // nothing.
  for (;;) {
    auto next = events.next();
    if (!next) return std::unexpected(std::move(next.error()));
    const yaml_event_t& event = **next;
    std::optional<std::string> fault;
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        // An empty stream has no document start, so it gets this text.
        if (documents == 0 || !builder.root()) {
          return std::unexpected(std::string("EOF while parsing a value"));
        }
        return builder.root();
      case YAML_DOCUMENT_START_EVENT:
        // A second document is refused at its start, before any of its content is parsed.
        if (++documents > 1) {
          return std::unexpected(std::string(
              "deserializing from YAML containing more than one document is not supported"));
        }
        break;
      case YAML_SCALAR_EVENT:
        fault = builder.scalar(event);
        break;
      case YAML_ALIAS_EVENT:
        fault = builder.alias(event);
        break;
      case YAML_SEQUENCE_START_EVENT:
        fault = builder.open(NodeKind::Sequence, event,
                             reinterpret_cast<const char*>(event.data.sequence_start.anchor),
                             reinterpret_cast<const char*>(event.data.sequence_start.tag));
        break;
      case YAML_MAPPING_START_EVENT:
        fault = builder.open(NodeKind::Mapping, event,
                             reinterpret_cast<const char*>(event.data.mapping_start.anchor),
                             reinterpret_cast<const char*>(event.data.mapping_start.tag));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        fault = builder.close();
        break;
      default:
        break;
    }
    if (fault) return std::unexpected(std::move(*fault));
  }
}

TypedScalar type_scalar(const Node& scalar) {
  const std::string_view tag = scalar.tag;
  // The str tag forces a string even for text such as "5".
  if (tag == kStrTag) return TypedScalar{ScalarType::String};
  // A standard tag whose text does not fit its type skips its branch and becomes a string below,
  // because the tag is not empty: "!!int abc" is String.
  if (tag == kNullTag && is_null_text(scalar.text)) return TypedScalar{ScalarType::Null};
  if (tag == kBoolTag) {
    if (auto b = bool_text(scalar.text)) return TypedScalar{ScalarType::Bool, *b};
  }
  if (tag == kIntTag) {
    if (auto i = parse_int(scalar.text)) return *i;
  }
  if (tag == kFloatTag) {
    if (auto f = parse_float(scalar.text))
      return TypedScalar{ScalarType::Float, false, false, 0, *f};
    // The float tag also accepts integer text, so "!!float 3" gives 3.0. Magnitudes above 2^53 are
    // rounded by the conversion to double.
    if (auto i = parse_int(scalar.text)) {
      const double magnitude = static_cast<double>(i->magnitude);
      return TypedScalar{ScalarType::Float, false, false, 0, i->negative ? -magnitude : magnitude};
    }
  }
  // Any other tag, and any quoted or block scalar, is a string, so "\"5\"" is not typed from its
  // text.
  if (!scalar.tag.empty() || scalar.style != ScalarStyle::Plain) {
    return TypedScalar{ScalarType::String};
  }
  return type_plain_text(scalar.text);
}

std::string describe(const Node& node) {
  if (node.kind == NodeKind::Sequence) return "sequence";
  if (node.kind == NodeKind::Mapping) return "map";
  const TypedScalar t = type_scalar(node);
  switch (t.type) {
    case ScalarType::Null:
      return "unit value";
    case ScalarType::Bool:
      return fmt::format("boolean `{}`", t.boolean);
    case ScalarType::Int:
      return fmt::format("integer `{}`", int_text(t));
    case ScalarType::Float:
      return fmt::format("floating point `{}`", float_text(t.real));
    case ScalarType::String:
      break;
  }
  return "string " + quoted_text(node.text);
}

// Pieces are length-prefixed so nested keys cannot run together: a sequence of "a" and "b" becomes
// "[2:sa2:sb]". Mapping entries are taken in document order, so {a: 1, b: 2} and {b: 2, a: 1} give
// different keys.
std::string canonical_key(const Node& node) {
  std::string tag_prefix;
  const std::string_view tag = node.tag;
  // Standard tags add no prefix because typing already accounts for them. Any other tag adds
  // "!length:tag", so equal texts under different tags differ.
  if (!tag.empty() && tag != kStrTag && tag != kNullTag && tag != kBoolTag && tag != kIntTag &&
      tag != kFloatTag && !(node.kind == NodeKind::Sequence && tag == "tag:yaml.org,2002:seq") &&
      !(node.kind == NodeKind::Mapping && tag == "tag:yaml.org,2002:map")) {
    tag_prefix = fmt::format("!{}:{}", node.tag.size(), node.tag);
  }
  if (node.kind == NodeKind::Sequence) {
    std::string out = tag_prefix + "[";
    for (const auto& item : node.items) {
      const auto key = canonical_key(*item);
      out += fmt::format("{}:{}", key.size(), key);
    }
    return out + "]";
  }
  if (node.kind == NodeKind::Mapping) {
    std::string out = tag_prefix + "{";
    for (const auto& [key, value] : node.entries) {
      const auto k = canonical_key(*key), v = canonical_key(*value);
      out += fmt::format("{}:{}{}:{}", k.size(), k, v.size(), v);
    }
    return out + "}";
  }
  const TypedScalar t = type_scalar(node);
  switch (t.type) {
    case ScalarType::Null:
      return tag_prefix + "~";
    case ScalarType::Bool:
      return tag_prefix + (t.boolean ? "b1" : "b0");
    case ScalarType::Int:
      return tag_prefix + "i" + int_text(t);
    case ScalarType::Float:
      // -0.0 compares equal to 0, so both zeros give the same key. Int and Float stay apart: "1"
      // gives "i1" while "1.0" begins with "f".
      return tag_prefix + "f" + float_text(t.real == 0 ? 0.0 : t.real);
    case ScalarType::String:
      break;
  }
  return tag_prefix + "s" + node.text;
}

// Only a plain scalar qualifies, so a quoted "~" is not null.
bool is_null(const Node& node) {
  return node.is_plain() && (node.tag.empty() || node.tag == kNullTag) && is_null_text(node.text);
}

// Quoted texts and any tag other than bool give no reading.
std::optional<bool> as_bool(const Node& node) {
  if (!node.is_plain() || !(node.tag.empty() || node.tag == kBoolTag)) return std::nullopt;
  return bool_text(node.text);
}

}  // namespace kestrune::engine::yaml
