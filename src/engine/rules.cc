/*
 * Loads a cache-rule catalogue from YAML text and derives display data from it. The text is parsed
 * into a node tree, and the top-level mapping is walked in document order. The keys `version`,
 * `project_artifacts` and `managed_caches` are read strictly: their first fault, prefixed with a
 * dotted and indexed location and a position, fails the whole load. Every other key is a category:
 * a duplicate key inside its value fails the load, but a value that does not type under the core
 * schema drops only that category. The version is checked after the walk, and categories are typed
 * only after it passes.
 */
#include "engine/rules.h"

#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "base/utf8.h"
#include "engine/yaml_tree.h"
#include "platform/file_io.h"

namespace kestrune::engine {
namespace {

using yaml::Node;
using yaml::NodeKind;
using yaml::NodePtr;
using yaml::ScalarType;

using Fault = std::optional<std::string>;

// ---- the fixed sections: untyped text fields, faults fail the load ----

std::string join_key(const std::string& location, std::string_view key) {
  // The top level has an empty location, so its keys stand bare; "managed_caches" and "rules" give
  // "managed_caches.rules".
  return location.empty() ? std::string(key) : fmt::format("{}.{}", location, key);
}

// For example "project_artifacts" and 2 give "project_artifacts[2]".
std::string join_index(const std::string& location, std::size_t index) {
  return fmt::format("{}[{}]", location, index);
}

// The "location: " prefix is left out at the top level; the position text is appended directly
// after the description.
std::string fault_at(const std::string& location, std::string_view description, yaml::Mark mark) {
  std::string out = location.empty() ? std::string() : location + ": ";
  out += description;
  out += yaml::position_text(mark);
  return out;
}

std::string invalid_type(const Node& node, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", yaml::describe(node), expected);
}

// Any scalar is accepted and its text taken verbatim, so an unquoted `risk: 5` reads as the text
// "5"; sequences and mappings are refused.
Fault read_text(const Node& node, const std::string& location, std::string& out) {
  if (!node.is_scalar()) return fault_at(location, invalid_type(node, "a string"), node.start);
  out = node.text;
  return std::nullopt;
}

// A null clears any earlier value instead of leaving it in place.
Fault read_optional_text(const Node& node, const std::string& location,
                         std::optional<std::string>& out) {
  if (yaml::is_null(node)) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (auto fault = read_text(node, location, text)) return fault;
  out = std::move(text);
  return std::nullopt;
}

Fault read_bool(const Node& node, const std::string& location, bool& out) {
  const auto value = yaml::as_bool(node);
  if (!value) return fault_at(location, invalid_type(node, "a boolean"), node.start);
  out = *value;
  return std::nullopt;
}

// Calls `element` for each item of a list; a key followed by nothing is an empty list.
Fault read_list(const Node& node, const std::string& location,
                const std::function<Fault(const Node&, const std::string&)>& element) {
  if (node.is_empty_plain()) return std::nullopt;
  if (node.kind != NodeKind::Sequence) {
    return fault_at(location, invalid_type(node, "a sequence"), node.start);
  }
  // Stops at the first failing element; whatever the callback already stored for earlier elements
  // is kept.
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    if (auto fault = element(*node.items[i], join_index(location, i))) return fault;
  }
  return std::nullopt;
}

Fault read_optional_texts(const Node& node, const std::string& location,
                          std::optional<std::vector<std::string>>& out) {
  if (yaml::is_null(node)) {
    out.reset();
    return std::nullopt;
  }
  // Collected locally, so `out` is replaced only when every element is a text.
  std::vector<std::string> list;
  auto fault = read_list(node, location, [&](const Node& item, const std::string& at) {
    std::string text;
    if (auto f = read_text(item, at, text)) return f;
    list.push_back(std::move(text));
    return Fault();
  });
  if (fault) return fault;
  out = std::move(list);
  return std::nullopt;
}

// Only an Int-typed scalar is read: 4294967295 fits, while 4294967296 or -1 gives "invalid value".
// A float, text or collection gives "invalid type".
Fault read_u32(const Node& node, const std::string& location, std::uint32_t& out) {
  if (node.is_scalar()) {
    const auto typed = yaml::type_scalar(node);
    if (typed.type == ScalarType::Int) {
      if (typed.negative || typed.magnitude > 0xFFFFFFFFu) {
        return fault_at(location,
                        fmt::format("invalid value: {}, expected u32", yaml::describe(node)),
                        node.start);
      }
      out = static_cast<std::uint32_t>(typed.magnitude);
      return std::nullopt;
    }
  }
  return fault_at(location, invalid_type(node, "u32"), node.start);
}

// Reads a record: `field` is called for each defined key (in document order) and
// returns its fault; other keys are skipped with their values. `keys` lists the
// defined keys in record order; the first `required` of them must be present.
Fault read_record(
    const Node& node, const std::string& location, std::string_view struct_name,
    std::initializer_list<std::string_view> keys, std::size_t required,
    const std::function<Fault(std::string_view, const Node&, const std::string&)>& field) {
  // A key with nothing after it names the first key as missing when any key is required; for
  // example an artifact entry written as a bare "-" reports `pattern`.
  if (node.is_empty_plain()) {
    if (required > 0) {
      return fault_at(location, fmt::format("missing field `{}`", *keys.begin()), node.start);
    }
    return std::nullopt;
  }
  if (node.kind != NodeKind::Mapping) {
    return fault_at(location, invalid_type(node, fmt::format("struct {}", struct_name)),
                    node.start);
  }
  // Holds views into `keys`, which outlive the loop, so map text need not be copied.
  std::set<std::string_view> seen;
  for (const auto& [key_node, value] : node.entries) {
    // A sequence or mapping as key names no field: skipped like any undefined key.
    if (!key_node->is_scalar()) continue;
    const std::string& key = key_node->text;
    const auto defined = std::find(keys.begin(), keys.end(), key);
    if (defined == keys.end()) continue;
    // Both duplicate and missing-field faults carry the record's start position, not the key's.
    if (!seen.insert(*defined).second) {
      return fault_at(location, fmt::format("duplicate field `{}`", key), node.start);
    }
    if (auto fault = field(*defined, *value, join_key(location, key))) return fault;
  }
  // Runs after every field is read, so a bad value is reported before a missing field. Only the
  // first `required` keys are checked.
  std::size_t index = 0;
  for (const auto key : keys) {
    if (index++ >= required) break;
    if (!seen.contains(key)) {
      return fault_at(location, fmt::format("missing field `{}`", key), node.start);
    }
  }
  return std::nullopt;
}

// The first four keys are required. read_record passes only defined keys, so the final fallthrough
// can only be `can_regenerate`.
Fault read_project_rule(const Node& node, const std::string& location, ProjectArtifactRule& rule) {
  return read_record(
      node, location, "ProjectArtifactRule",
      {"pattern", "name", "risk", "description", "glob_pattern", "indicators", "can_regenerate"}, 4,
      [&](std::string_view key, const Node& value, const std::string& at) -> Fault {
        if (key == "pattern") return read_text(value, at, rule.pattern);
        if (key == "name") return read_text(value, at, rule.name);
        if (key == "risk") return read_text(value, at, rule.risk);
        if (key == "description") return read_text(value, at, rule.description);
        if (key == "glob_pattern") return read_bool(value, at, rule.glob_pattern);
        if (key == "indicators") return read_optional_texts(value, at, rule.indicators);
        return read_optional_text(value, at, rule.can_regenerate);
      });
}

// The first four keys are required; the fallthrough can only be `platforms`.
Fault read_managed_rule(const Node& node, const std::string& location, ManagedCacheRule& rule) {
  return read_record(node, location, "ManagedCacheRule",
                     {"name", "strategy", "risk", "description", "platforms"}, 4,
                     [&](std::string_view key, const Node& value, const std::string& at) -> Fault {
                       if (key == "name") return read_text(value, at, rule.name);
                       if (key == "strategy") return read_text(value, at, rule.strategy);
                       if (key == "risk") return read_text(value, at, rule.risk);
                       if (key == "description") return read_text(value, at, rule.description);
                       return read_optional_texts(value, at, rule.platforms);
                     });
}

Fault read_managed_section(const Node& node, const std::string& location,
                           std::vector<ManagedCacheRule>& rules) {
  // `name` and `description` are read only for their faults; their values are thrown away.
  std::optional<std::string> dropped;
  return read_record(node, location, "ManagedCacheSection", {"name", "description", "rules"}, 0,
                     [&](std::string_view key, const Node& value, const std::string& at) -> Fault {
                       if (key != "rules") return read_optional_text(value, at, dropped);
                       rules.clear();
                       return read_list(value, at,
                                        [&](const Node& item, const std::string& item_at) {
                                          ManagedCacheRule rule;
                                          if (auto f = read_managed_rule(item, item_at, rule))
                                            return f;
                                          rules.push_back(std::move(rule));
                                          return Fault();
                                        });
                     });
}

// ---- category values: typed by the core schema, a mismatch drops the category ----

// A key given twice in any mapping at or below `node`, described as the failure
// names it; each shared (aliased) node is looked at once.
Fault find_duplicate_key(const Node& node, std::unordered_set<const Node*>& visited) {
  // Scalars hold no keys. `visited` is shared by the caller across categories, so a node aliased
  // into several values is walked once.
  if (node.is_scalar() || !visited.insert(&node).second) return std::nullopt;
  if (node.kind == NodeKind::Sequence) {
    for (const auto& item : node.items) {
      if (auto fault = find_duplicate_key(*item, visited)) return fault;
    }
    return std::nullopt;
  }
  std::unordered_set<std::string> keys;
  for (const auto& [key, value] : node.entries) {
    if (auto fault = find_duplicate_key(*key, visited)) return fault;
    // Keys are compared by their canonical form, not their raw text.
    if (!keys.insert(yaml::canonical_key(*key)).second) {
      if (!key->is_scalar()) return std::string("duplicate entry in YAML map");
      const auto typed = yaml::type_scalar(*key);
      switch (typed.type) {
        case ScalarType::Null:
          return std::string("duplicate entry with null key");
        case ScalarType::Bool:
          // A boolean key is written as true or false.
          return fmt::format("duplicate entry with key `{}`", typed.boolean);
        case ScalarType::String:
          return fmt::format("duplicate entry with key \"{}\"", key->text);
        default: {
          // A number: written as it is shown in "integer `5`".
          const auto shown = yaml::describe(*key);
          const auto open = shown.find('`');
          return fmt::format("duplicate entry with key {}",
                             shown.substr(open + 1, shown.size() - open - 2));
        }
      }
    }
    // The key is searched before the value, which fixes which duplicate is reported first.
    if (auto fault = find_duplicate_key(*value, visited)) return fault;
  }
  return std::nullopt;
}

bool typed_null(const Node& node) {
  return node.is_scalar() && yaml::type_scalar(node).type == ScalarType::Null;
}

// Only a scalar typed as a string counts, so a scalar that types as a number or boolean is refused
// here even though read_text would take it.
bool typed_text(const Node& node, std::string& out) {
  if (!node.is_scalar() || yaml::type_scalar(node).type != ScalarType::String) return false;
  out = node.text;
  return true;
}

bool typed_optional_text(const Node& node, std::optional<std::string>& out) {
  if (typed_null(node)) {
    out.reset();
    return true;
  }
  std::string text;
  if (!typed_text(node, text)) return false;
  out = std::move(text);
  return true;
}

bool typed_bool(const Node& node, bool& out) {
  if (!node.is_scalar()) return false;
  const auto typed = yaml::type_scalar(node);
  if (typed.type != ScalarType::Bool) return false;
  out = typed.boolean;
  return true;
}

// Calls `field` for each entry of a mapping whose key is a text (a null value counts as
// an empty mapping); other keys (numbers, booleans, null, sequences, mappings) name no
// field and are skipped. False when the value is no mapping or `field` refuses.
bool typed_record(const Node& node,
                  const std::function<bool(const std::string&, const Node&)>& field) {
  // A null value reads as an empty record.
  if (typed_null(node)) return true;
  if (node.kind != NodeKind::Mapping) return false;
  for (const auto& [key, value] : node.entries) {
    std::string name;
    // Keys that are not texts are skipped.
    if (!typed_text(*key, name)) continue;
    if (!field(name, *value)) return false;
  }
  return true;
}

std::optional<GlobalCacheRule> typed_global_rule(const Node& node) {
  GlobalCacheRule rule;
  bool has_path = false, has_name = false, has_risk = false, has_description = false;
  // Each required flag is set by the same assignment that returns, so a present key with a
  // mistyped value also refuses the record.
  const bool ok = typed_record(node, [&](const std::string& key, const Node& value) {
    if (key == "path") return has_path = typed_text(value, rule.path);
    if (key == "name") return has_name = typed_text(value, rule.name);
    if (key == "risk") return has_risk = typed_text(value, rule.risk);
    if (key == "description") return has_description = typed_text(value, rule.description);
    if (key == "requires_elevation") return typed_bool(value, rule.requires_elevation);
    if (key == "preserve_root") return typed_bool(value, rule.preserve_root);
    if (key == "glob_pattern") return typed_bool(value, rule.glob_pattern);
    if (key == "recursive_scan") return typed_bool(value, rule.recursive_scan);
    if (key == "platforms") {
      if (typed_null(value)) {
        rule.platforms.reset();
        return true;
      }
      if (value.kind != NodeKind::Sequence) return false;
      std::vector<std::string> platforms;
      for (const auto& item : value.items) {
        std::string text;
        if (!typed_text(*item, text)) return false;
        platforms.push_back(std::move(text));
      }
      rule.platforms = std::move(platforms);
      return true;
    }
    // Unknown keys are accepted and ignored.
    return true;
  });
  // A rule missing any of path, name, risk or description is rejected, which in turn refuses its
  // whole section.
  if (!ok || !has_path || !has_name || !has_risk || !has_description) return std::nullopt;
  return rule;
}

std::optional<CategorySection> typed_section(const Node& node) {
  CategorySection section;
  const bool ok = typed_record(node, [&](const std::string& key, const Node& value) {
    if (key == "name") return typed_optional_text(value, section.name);
    if (key == "description") return typed_optional_text(value, section.description);
    if (key == "rules") {
      // Rules start empty at this key; a null leaves them empty.
      section.rules.clear();
      if (typed_null(value)) return true;
      if (value.kind != NodeKind::Sequence) return false;
      for (const auto& item : value.items) {
        auto rule = typed_global_rule(*item);
        // One unreadable rule drops the whole section, not just that rule.
        if (!rule) return false;
        section.rules.push_back(std::move(*rule));
      }
      return true;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return section;
}

// ---- the document ----

std::expected<CacheRules, std::string> read_catalogue(const Node& root) {
  const std::string top;  // the top level has no location
  std::uint32_t version = 0;
  CacheRules rules;
  // Keyed by category id, so sections come out ordered by id.
  std::map<std::string, NodePtr> category_values;  // later duplicates replace earlier ones
  const auto failed = [](std::string text) {
    return std::unexpected("Failed to parse rules YAML: " + std::move(text));
  };

  // An empty document is a null top level, no mapping.
  if (root.kind != NodeKind::Mapping) {
    return failed(fault_at(top, invalid_type(root, "struct CacheRulesRaw"), root.start));
  }
  // Entries in document order, so that the first fault of the file is the one reported.
  std::set<std::string_view> seen;
  std::unordered_set<const Node*> checked;  // category values looked at for duplicate keys
  for (const auto& [key_node, value] : root.entries) {
    // Unlike nested records, which skip such keys, a non-scalar key at the top level fails the
    // load.
    if (!key_node->is_scalar()) {
      return failed(fault_at(top, invalid_type(*key_node, "a string"), key_node->start));
    }
    const std::string& key = key_node->text;
    const bool defined = key == "version" || key == "project_artifacts" || key == "managed_caches";
    if (!defined) {
      // Runs for every occurrence, including a category that a later entry with the same key will
      // replace.
      if (auto duplicate = find_duplicate_key(*value, checked)) {
        return failed(fault_at(top, *duplicate, root.start));
      }
      // Only the node is kept; typing waits until the version is known to be valid.
      category_values[key] = value;
      continue;
    }
    // Only the fixed keys are tracked here; a repeated category key is allowed.
    if (!seen.insert(key).second) {
      return failed(fault_at(top, fmt::format("duplicate field `{}`", key), root.start));
    }
    Fault fault;
    if (key == "version") {
      fault = read_u32(*value, key, version);
    } else if (key == "project_artifacts") {
      fault = read_list(*value, key, [&](const Node& item, const std::string& at) {
        ProjectArtifactRule rule;
        if (auto f = read_project_rule(item, at, rule)) return f;
        rules.project_artifacts.push_back(std::move(rule));
        return Fault();
      });
    } else if (!yaml::is_null(*value)) {
      fault = read_managed_section(*value, key, rules.managed_caches);
    }
    if (fault) return failed(std::move(*fault));
  }
  // Checked after the walk, so a structural fault wins over a wrong version. An absent version
  // stays 0 and reports "Unsupported cache rules version: 0".
  if (version != 2) {
    return failed(fmt::format("Unsupported cache rules version: {}. Expected version 2.", version));
  }
  for (const auto& [id, value] : category_values) {
    // A section that does not type is dropped silently.
    if (auto section = typed_section(*value)) rules.categories.emplace(id, std::move(*section));
  }
  return rules;
}

// U8_APPEND_UNSAFE writes one to four bytes without checking, so `c` must be a valid code point.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, c);
  out.append(buffer, static_cast<std::size_t>(n));
}

// The upper-case form of one code point under the full mapping (may be several).
void append_upper(std::string& out, UChar32 c) {
  // The empty locale selects root case mapping, whose full form can expand one code point, as with
  // ß to "SS". On any failure, including overflow of the 8-unit buffer, the original code point is
  // kept.
  UChar in[2];
  int32_t in_length = 0;
  U16_APPEND_UNSAFE(in, in_length, c);
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToUpper(upper, 8, in, in_length, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(upper, i, length, cp);
    append_utf8(out, cp);
  }
}

}  // namespace

std::expected<CacheRules, std::string> CacheRules::from_yaml_text(std::string_view text) {
  auto root = yaml::parse_document(text);
  // Parse faults get the same prefix as read_catalogue's faults.
  if (!root) return std::unexpected("Failed to parse rules YAML: " + root.error());
  return read_catalogue(**root);
}

std::expected<CacheRules, std::string> CacheRules::load(const std::filesystem::path& file) {
  // The file is read with no size limit, and UTF-8 is checked before parsing.
  auto text = platform::read_regular_file(file, SIZE_MAX);
  if (!text) return std::unexpected("Failed to read rules file: " + text.error());
  if (!base::is_valid_utf8(*text)) {
    return std::unexpected(
        std::string("Failed to read rules file: stream did not contain valid UTF-8"));
  }
  return from_yaml_text(*text);
}

CategoryMetadataMap CacheRules::category_metadata() const {
  CategoryMetadataMap metadata;
  for (const auto& [id, section] : categories) {
    // The section's own name wins; otherwise the id is humanized. The description is passed
    // through, absent or not.
    metadata[id] = CategoryMetadata{section.name ? *section.name : humanize_category_id(id),
                                    section.description};
  }
  // These entries are added only when their lists are non-empty. Being assigned last, they
  // overwrite any category whose id is "managed_caches" or "project".
  if (!managed_caches.empty()) {
    metadata["managed_caches"] = {"Managed", "Tools with built-in cleanup commands"};
  }
  if (!project_artifacts.empty()) {
    metadata["project"] = {"Project Artifacts",
                           "Build artifacts and dependency caches found in project directories"};
  }
  return metadata;
}

std::vector<GlobalRuleWithCategory> CacheRules::global_rules_with_category() const {
  std::vector<GlobalRuleWithCategory> pairs;
  for (const auto& [id, section] : categories) {
    // The stored pointers refer to rules owned by this object and stay valid only while
    // `categories` is left unchanged.
    for (const auto& rule : section.rules) pairs.emplace_back(&rule, id);
  }
  return pairs;
}

std::string humanize_category_id(std::string_view id) {
  std::string text;
  for (std::size_t i = 0; i < id.size();) {
    // Each "_caches" anywhere in the id is removed and other underscores become spaces. For
    // example "package_manager_caches" becomes "package manager", and the loop below gives
    // "Package Manager".
    if (id.substr(i).starts_with("_caches")) {
      i += 7;
    } else {
      text.push_back(id[i] == '_' ? ' ' : id[i]);
      ++i;
    }
  }
  // Split at White_Space, upper-case the first character of each piece.
  std::string out;
  bool in_piece = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Malformed bytes are replaced by U+FFFD.
    if (c < 0) c = 0xFFFD;
    if (u_isUWhiteSpace(c)) {
      in_piece = false;
      continue;
    }
    if (in_piece) {
      append_utf8(out, c);
      continue;
    }
    // Exactly one space is written between pieces, so runs of white space collapse and leading or
    // trailing white space is dropped.
    if (!out.empty()) out.push_back(' ');
    append_upper(out, c);
    in_piece = true;
  }
  return out;
}

}  // namespace kestrune::engine
