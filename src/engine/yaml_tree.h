// A small YAML node tree built from libyaml's events. Unlike a typed loader it keeps
// what the catalogue reader needs to be exact: each scalar's raw text, style and tag,
// each node's start position, and every key of a mapping in document order (so
// duplicate keys stay visible).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::engine::yaml {

// Position in the text, both counted from 0.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// " at line {} column {}" counted from 1, or "" for the very start of the text.
std::string position_text(Mark mark);

enum class NodeKind { Scalar, Sequence, Mapping };
enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node;
// Nodes are shared: an alias refers to the node of its anchor.
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  NodeKind kind = NodeKind::Scalar;
  Mark start;
  std::string tag;  // explicit tag as the parser resolved it ("tag:yaml.org,2002:str"), or ""
  // Scalars.
  std::string text;
  ScalarStyle style = ScalarStyle::Plain;
  // Sequences.
  std::vector<NodePtr> items;
  // Mappings: every entry in document order, duplicates included.
  std::vector<std::pair<NodePtr, NodePtr>> entries;
  // Nodes reached when aliases are followed (this one included), and nesting height.
  std::uint64_t weight = 1;
  std::size_t height = 1;

  bool is_scalar() const { return kind == NodeKind::Scalar; }
  bool is_plain() const { return is_scalar() && style == ScalarStyle::Plain; }
  // A plain scalar with no text: what a key followed by nothing holds.
  bool is_empty_plain() const { return is_plain() && tag.empty() && text.empty(); }
};

// Nesting deeper than this, counting through aliases, is refused.
inline constexpr std::size_t kMaxDepth = 128;
// A document that expands (through aliases) to more nodes than this is refused.
inline constexpr std::uint64_t kMaxWeight = 1'000'000;

// Parses a text holding exactly one document. Failure texts describe the first fault,
// with its position.
std::expected<NodePtr, std::string> parse_document(std::string_view text);

// ---- scalar typing by YAML's core schema ----

enum class ScalarType { Null, Bool, Int, Float, String };

struct TypedScalar {
  ScalarType type = ScalarType::String;
  bool boolean = false;
  bool negative = false;            // Int: the value is -magnitude
  unsigned __int128 magnitude = 0;  // Int
  double real = 0;                  // Float
};

// The type the core schema gives a scalar: only plain scalars without a tag are typed
// from their text; quoted ones are strings; standard tags force their type.
TypedScalar type_scalar(const Node& scalar);

// How a failure text names the kind of a node: "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);

// A key for comparing typed values: equal texts for equal values.
std::string canonical_key(const Node& node);

// Untyped readings, as the text fields of the catalogue's fixed sections use them.
bool is_null(const Node& node);  // "", "~", "null", "Null", "NULL", plain
std::optional<bool> as_bool(const Node& node);

}  // namespace kestrune::engine::yaml
