/*
 * Converts cache records to and from JSON. Writing builds compact text by hand: append helpers put
 * each object's members in a fixed order and use a `first` flag to place commas. Texts that are
 * not valid UTF-8 are repaired to U+FFFD, but such a path fails the whole conversion.
 * to_json_value builds an nlohmann value with the same path check. Reading maps a location's
 * object form or array form onto CacheLocation through read_member, keyed by position in
 * kMemberKeys. location_members exposes these pieces so a streaming reader can share the same
 * per-member reads and fault texts.
 */
#include "engine/json_forms.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "base/utf8.h"
#include "engine/location_members.h"
#include "engine/value_text.h"

namespace kestrune::engine {
namespace {

using json = nlohmann::json;

// A RiskLevel's integral value indexes this array, and risk_from_name casts a position back to
// RiskLevel, so this order defines the mapping in both directions.
constexpr std::string_view kRiskNames[] = {"LOW", "MEDIUM", "HIGH"};

std::string_view risk_name(RiskLevel risk) {
  const auto index = static_cast<std::size_t>(risk);
  // A value outside the array, for example static_cast<RiskLevel>(7), is written as "MEDIUM".
  return index < std::size(kRiskNames) ? kRiskNames[index] : "MEDIUM";
}

// Appends a JSON string literal. Texts that are not valid UTF-8 are written with
// U+FFFD in place of each bad sequence so the output always stays valid JSON.
void append_string(std::string& out, std::string_view text) {
  // `repaired` owns the lossy copy so that `text` can keep viewing it until the quoting below is
  // done.
  std::string repaired;
  if (!base::is_valid_utf8(text)) {
    repaired = base::lossy_text(text);
    text = repaired;
  }
  append_quoted(out, text, Quoting::json);
}

// Appends a path as a JSON string; false when the path is not valid UTF-8.
[[nodiscard]] bool append_path(std::string& out, const std::filesystem::path& path) {
  // Paths are never repaired; a false result makes each public writer return the invalid_utf8
  // fault.
  if (!base::is_valid_utf8(path)) return false;
  append_string(out, path.native());
  return true;
}

void append_u64(std::string& out, std::uint64_t value) {
  // The largest u64 has 20 digits, so 24 characters always suffice and `ec` needs no check.
  std::array<char, 24> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The key is written raw, without escaping, so only plain literal keys may be passed.
void append_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out += key;
  out += "\":";
}

void append_strings(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_string(out, list[i]);
  }
  out.push_back(']');
}

// Appends `key` and the value when there is one.
template <class T>
void append_optional(std::string& out, std::string_view key, const std::optional<T>& value,
                     bool& first) {
  // An absent optional writes neither key nor value, so the member is left out instead of being
  // written as null.
  if (!value) return;
  append_key(out, key, first);
  // T is either std::string or a vector of strings; the else branch handles the vector.
  if constexpr (std::is_same_v<T, std::string>) {
    append_string(out, *value);
  } else {
    append_strings(out, *value);
  }
}

std::unexpected<std::string> invalid_utf8() {
  return std::unexpected(std::string(base::kInvalidUtf8Path));
}

// Writes one location object in declaration order. It returns false only for a non-UTF-8 path.
// Because the path is the first member, `out` then holds a dangling "{\"path\":", which every
// caller throws away.
[[nodiscard]] bool append_location(std::string& out, const CacheLocation& l) {
  bool first = true;
  out.push_back('{');
  append_key(out, "path", first);
  if (!append_path(out, l.path)) return false;
  append_key(out, "name", first);
  append_string(out, l.name);
  append_key(out, "risk", first);
  append_string(out, risk_name(l.risk));
  append_key(out, "description", first);
  append_string(out, l.description);
  append_key(out, "size", first);
  append_u64(out, l.size);
  append_key(out, "exists", first);
  append_bool(out, l.exists);
  append_optional(out, "platforms", l.platforms, first);
  append_key(out, "requiresElevation", first);
  append_bool(out, l.requires_elevation);
  append_key(out, "preserveRoot", first);
  append_bool(out, l.preserve_root);
  append_optional(out, "pattern", l.pattern, first);
  append_key(out, "globPattern", first);
  append_bool(out, l.glob_pattern);
  append_optional(out, "canRegenerate", l.can_regenerate, first);
  append_optional(out, "indicators", l.indicators, first);
  append_optional(out, "projectRoot", l.project_root, first);
  append_key(out, "category", first);
  append_string(out, l.category);
  append_optional(out, "managedStrategy", l.managed_strategy, first);
  append_optional(out, "managedOptionId", l.managed_option_id, first);
  out.push_back('}');
  return true;
}

}  // namespace

// The same quoting and UTF-8 repair as every string value in the records.
std::string json_string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

std::expected<std::string, std::string> to_json_text(const CacheLocation& location) {
  std::string out;
  if (!append_location(out, location)) return invalid_utf8();
  return out;
}

// One location with a bad path fails the whole list; no partial text is returned.
std::expected<std::string, std::string> to_json_text(const std::vector<CacheLocation>& locations) {
  std::string out = "[";
  for (std::size_t i = 0; i < locations.size(); ++i) {
    if (i) out.push_back(',');
    if (!append_location(out, locations[i])) return invalid_utf8();
  }
  out.push_back(']');
  return out;
}

std::expected<std::string, std::string> to_json_text(const ScanResult& result) {
  std::string out = "{\"locations\":";
  const auto locations = to_json_text(result.locations);
  // Both sides share the error type, so the list's failure is handed on as it is.
  if (!locations) return locations;
  out += *locations;
  out += ",\"parentMap\":{";
  bool first = true;
  // Each child path becomes an object key with its root path as the value; both must be valid
  // UTF-8.
  for (const auto& [child, root] : result.parent_map) {
    if (!first) out.push_back(',');
    first = false;
    if (!append_path(out, child)) return invalid_utf8();
    out.push_back(':');
    if (!append_path(out, root)) return invalid_utf8();
  }
  out += "},\"otherSizes\":{";
  first = true;
  // Root paths are keys and byte counts are the values.
  for (const auto& [root, bytes] : result.other_sizes) {
    if (!first) out.push_back(',');
    first = false;
    if (!append_path(out, root)) return invalid_utf8();
    out.push_back(':');
    append_u64(out, bytes);
  }
  out += "}}";
  return out;
}

std::expected<std::string, std::string> to_json_text(const CleanResult& result) {
  // Each failure is written as a two-element array [path, reason]. The reason text is repaired
  // rather than failing.
  std::string out = "{\"removed\":[";
  for (std::size_t i = 0; i < result.removed.size(); ++i) {
    if (i) out.push_back(',');
    if (!append_path(out, result.removed[i])) return invalid_utf8();
  }
  out += "],\"failed\":[";
  for (std::size_t i = 0; i < result.failed.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    if (!append_path(out, result.failed[i].first)) return invalid_utf8();
    out.push_back(',');
    append_string(out, result.failed[i].second);
    out.push_back(']');
  }
  out += "],\"bytesFreed\":";
  append_u64(out, result.bytes_freed);
  out.push_back('}');
  return out;
}

// Cannot fail: ids and names are repaired, not rejected, and a description is written only when
// present.
std::string to_json_text(const CategoryMetadataMap& metadata) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, entry] : metadata) {
    if (!first) out.push_back(',');
    first = false;
    append_string(out, id);
    out += ":{\"name\":";
    append_string(out, entry.name);
    if (entry.description) {
      out += ",\"description\":";
      append_string(out, *entry.description);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// Index 2 gives the text "\"HIGH\"", quotes included.
std::string to_json_text(RiskLevel risk) { return json_string(risk_name(risk)); }

// Only the path can fail here. Every other text goes through lossy_text. json::object() keeps
// members sorted by key, so the insertion order below does not decide the output order.
std::expected<nlohmann::json, std::string> to_json_value(const CacheLocation& l) {
  if (!base::is_valid_utf8(l.path)) return invalid_utf8();
  const auto text = [](const std::string& s) { return base::lossy_text(s); };
  const auto texts = [&](const std::vector<std::string>& list) {
    json array = json::array();
    for (const auto& s : list) array.push_back(text(s));
    return array;
  };
  json value = json::object();
  // The path was checked above, so its native bytes go in unchanged.
  value["path"] = l.path.native();
  value["name"] = text(l.name);
  value["risk"] = std::string(risk_name(l.risk));
  value["description"] = text(l.description);
  value["size"] = l.size;
  value["exists"] = l.exists;
  if (l.platforms) value["platforms"] = texts(*l.platforms);
  value["requiresElevation"] = l.requires_elevation;
  value["preserveRoot"] = l.preserve_root;
  if (l.pattern) value["pattern"] = text(*l.pattern);
  value["globPattern"] = l.glob_pattern;
  if (l.can_regenerate) value["canRegenerate"] = text(*l.can_regenerate);
  if (l.indicators) value["indicators"] = texts(*l.indicators);
  if (l.project_root) value["projectRoot"] = text(*l.project_root);
  value["category"] = text(l.category);
  if (l.managed_strategy) value["managedStrategy"] = text(*l.managed_strategy);
  if (l.managed_option_id) value["managedOptionId"] = text(*l.managed_option_id);
  return value;
}

// ---- reading ----

namespace {

// For example, a value 5 where a string is wanted gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

using Fault = std::optional<std::string>;

// An empty Fault means success, and `out` is written only then.
Fault read_text(const json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

Fault read_optional_text(const json& v, std::optional<std::string>& out) {
  // An explicit null reads the same as an absent member: the optional is cleared.
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (auto fault = read_text(v, text)) return fault;
  out = std::move(text);
  return std::nullopt;
}

Fault read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

// The library stores a non-negative integer literal as unsigned and a negative one as integer. So
// -3 gives "invalid value: integer `-3`, expected u64", while 1.0 is a float and gives "invalid
// type".
Fault read_u64(const json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0) return fmt::format("invalid value: {}, expected u64", describe_json_value(v));
    out = static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, "u64");
}

Fault read_optional_texts(const json& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& element : v) {
    std::string text;
    if (auto fault = read_text(element, text)) return fault;
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return std::nullopt;
}

Fault read_path(const json& v, std::filesystem::path& out) {
  // The path takes the string's bytes with no UTF-8 check.
  if (!v.is_string()) return invalid_type(v, "path string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

// A key's position here is the member index used everywhere else: read_member's switch, the array
// form's element order, and every `seen` array.
constexpr std::size_t kMemberCount = location_members::kCount;
constexpr std::array<std::string_view, kMemberCount> kMemberKeys = {
    "path",           "name",        "risk",        "description",
    "size",           "exists",      "platforms",   "requiresElevation",
    "preserveRoot",   "pattern",     "globPattern", "canRegenerate",
    "indicators",     "projectRoot", "category",    "managedStrategy",
    "managedOptionId"};
// Members an incomplete array may leave out.
constexpr bool has_default(std::size_t index) {
  // The non-optional scalars size, exists, requiresElevation, preserveRoot and globPattern;
  // short_array_fault skips over these.
  return index == 4 || index == 5 || index == 7 || index == 8 || index == 10;
}
// Path, name, risk, description and category, checked in this order, so the first absent one is
// the one reported.
constexpr std::array<std::size_t, 5> kRequired = {0, 1, 2, 3, 14};

// Index is the kMemberKeys position. Any index above 15 reaches the default branch and reads
// managedOptionId.
Fault read_member(CacheLocation& l, std::size_t index, const json& v) {
  switch (index) {
    case 0:
      return read_path(v, l.path);
    case 1:
      return read_text(v, l.name);
    case 2: {
      // Accepts either the string form or the single-key map form of a risk.
      auto risk = read_risk(v);
      if (!risk) return risk.error();
      l.risk = *risk;
      return std::nullopt;
    }
    case 3:
      return read_text(v, l.description);
    case 4:
      return read_u64(v, l.size);
    case 5:
      return read_bool(v, l.exists);
    case 6:
      return read_optional_texts(v, l.platforms);
    case 7:
      return read_bool(v, l.requires_elevation);
    case 8:
      return read_bool(v, l.preserve_root);
    case 9:
      return read_optional_text(v, l.pattern);
    case 10:
      return read_bool(v, l.glob_pattern);
    case 11:
      return read_optional_text(v, l.can_regenerate);
    case 12:
      return read_optional_texts(v, l.indicators);
    case 13:
      return read_optional_text(v, l.project_root);
    case 14:
      return read_text(v, l.category);
    case 15:
      return read_optional_text(v, l.managed_strategy);
    default:
      return read_optional_text(v, l.managed_option_id);
  }
}

// Unknown keys are ignored, and members that never appear keep CacheLocation's defaults. The first
// faulty member in iteration order ends the read.
std::expected<CacheLocation, std::string> read_location_object(const json& object) {
  CacheLocation l;
  std::array<bool, kMemberCount> seen{};
  // A parsed object holds its members in ascending key order.
  for (const auto& [key, value] : object.items()) {
    const auto index = location_members::index_of(key);
    if (!index) continue;
    if (auto fault = read_member(l, *index, value)) return std::unexpected(std::move(*fault));
    seen[*index] = true;
  }
  if (auto missing = location_members::missing_required(seen)) {
    return std::unexpected(std::move(*missing));
  }
  return l;
}

// Elements are read in index order and the first fault wins. Only when every present element reads
// cleanly is the length judged. With 18 elements whose first 17 are good, the result is "invalid
// length 18, expected fewer elements in array".
std::expected<CacheLocation, std::string> read_location_array(const json& array) {
  CacheLocation l;
  const std::size_t n = array.size();
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    if (i >= n) {
      // short_array_fault always reports a fault for a length below 17, so the break is not
      // reached with a shorter array.
      if (auto fault = location_members::short_array_fault(n)) return std::unexpected(*fault);
      break;
    }
    if (auto fault = read_member(l, i, array[i])) return std::unexpected(std::move(*fault));
  }
  if (n > kMemberCount) return std::unexpected(location_members::long_array_fault(n));
  return l;
}

// The match is exact and case-sensitive, so "low" is unknown.
std::optional<RiskLevel> risk_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kRiskNames); ++i) {
    if (kRiskNames[i] == name) return static_cast<RiskLevel>(i);
  }
  return std::nullopt;
}

std::string unknown_risk(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `LOW`, `MEDIUM`, `HIGH`", name);
}

}  // namespace

// Strings are quoted with quoted_text, and a discarded value falls through to "unit value".
std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

// Accepts "HIGH" or {"HIGH": null}. The map form needs exactly one key with a null value. {"HIGH":
// 1} gives "invalid type: integer `1`, expected unit", and {} gives the map size fault.
std::expected<RiskLevel, std::string> read_risk(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto risk = risk_from_name(name)) return *risk;
    return std::unexpected(unknown_risk(name));
  }
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(location_members::risk_map_size_fault());
    const auto member = value.items().begin();
    return location_members::risk_of_member(member.key(), member.value());
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

std::expected<CacheLocation, std::string> read_location(const nlohmann::json& value) {
  if (value.is_object()) return read_location_object(value);
  if (value.is_array()) return read_location_array(value);
  return std::unexpected(invalid_type(value, "struct CacheLocation"));
}

// The first failing element ends reading, and no partial list is returned.
std::expected<std::vector<CacheLocation>, std::string> read_locations(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<CacheLocation> locations;
  locations.reserve(value.size());
  for (const auto& element : value) {
    auto location = read_location(element);
    if (!location) return std::unexpected(std::move(location.error()));
    locations.push_back(std::move(*location));
  }
  return locations;
}

namespace location_members {

// A linear search over the keys in index order; an unknown key gives nullopt.
std::optional<std::size_t> index_of(std::string_view key) {
  for (std::size_t index = 0; index < kCount; ++index) {
    if (kMemberKeys[index] == key) return index;
  }
  return std::nullopt;
}

// The caller must pass an index below kCount, since the array is indexed directly.
std::string_view key_of(std::size_t index) { return kMemberKeys[index]; }

std::optional<std::string> read(CacheLocation& location, std::size_t index,
                                const nlohmann::json& value) {
  return read_member(location, index, value);
}

std::optional<std::string> read_list_text(const nlohmann::json& element, std::string& out) {
  return read_text(element, out);
}

// `seen` is indexed by member position, as read_location_object fills it.
std::optional<std::string> missing_required(const std::array<bool, kCount>& seen) {
  for (const std::size_t required : kRequired) {
    if (!seen[required]) return fmt::format("missing field `{}`", kMemberKeys[required]);
  }
  return std::nullopt;
}

// Index 16 never has a default, so every length below 17 yields a fault. The number reported is
// the first non-defaulted index at or after the length: length 4 passes over 4 and 5 and reports
// "invalid length 6".
std::optional<std::string> short_array_fault(std::size_t length) {
  for (std::size_t index = length; index < kCount; ++index) {
    if (!has_default(index)) {
      return fmt::format("invalid length {}, expected struct CacheLocation with 17 elements",
                         index);
    }
  }
  return std::nullopt;
}

std::string long_array_fault(std::size_t length) {
  return fmt::format("invalid length {}, expected fewer elements in array", length);
}

std::string risk_map_size_fault() { return "invalid value: map, expected map with a single key"; }

// The name is checked before the value, so {"BAD": 1} reports the unknown variant rather than the
// type.
std::expected<RiskLevel, std::string> risk_of_member(std::string_view name,
                                                     const nlohmann::json& value) {
  const auto risk = risk_from_name(name);
  if (!risk) return std::unexpected(unknown_risk(name));
  if (!value.is_null()) return std::unexpected(invalid_type(value, "unit"));
  return *risk;
}

}  // namespace location_members
}  // namespace kestrune::engine
