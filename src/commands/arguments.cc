/*
 * Reads typed values out of a command's JSON arguments. Each accessor first looks its key up
 * through value(), which rejects a binary payload or a missing key, and then checks the type.
 * Every failure passes through failure(), which prefixes the key and the command name. The element
 * readers report bare causes that the accessors wrap exactly once.
 */
#include "commands/arguments.h"

#include <limits>

#include <fmt/format.h>

#include "call/channel_arg.h"
#include "engine/json_forms.h"

namespace kestrune::commands {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", engine::describe_json_value(value), expected);
}

namespace {

Read<std::string> read_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Fails on the first element that is not a string and reports only that element's type, so the
// whole list is rejected.
Read<std::vector<std::string>> read_texts(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_text(element);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

std::string Arguments::failure(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

// A binary payload and a missing key both end as failures; any other value that is not an object
// is reported as a missing key.
Read<const nlohmann::json*> Arguments::value(std::string_view key) const {
  if (args_.is_binary()) {
    return std::unexpected(failure(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         command_, key)));
  }
  if (args_.is_object()) {
    // The pointer refers into args_, which the Arguments only references, so it stays valid only
    // while the caller's JSON lives.
    if (auto it = args_.find(key); it != args_.end()) return &*it;
  }
  return std::unexpected(
      failure(key, fmt::format("command {} missing required key {}", command_, key)));
}

Read<std::shared_ptr<Channel>> Arguments::channel(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json& v = **found;
  const auto id = call::channel_id(v);
  if (!id) return std::unexpected(failure(key, invalid_type(v, "a channel")));
  const auto number = *id;
  // With no resolver installed, every channel lookup fails as not found.
  std::shared_ptr<Channel> channel = channels_ ? channels_(number) : nullptr;
  if (!channel) return std::unexpected(failure(key, fmt::format("channel {} not found", number)));
  return channel;
}

Read<std::string> Arguments::text(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  auto text = read_text(**found);
  // read_text's cause already reads "invalid type: …, expected a string", and failure() adds the
  // key and command once, e.g. "invalid args `path` for command `scan`: invalid type: …".
  if (!text) return std::unexpected(failure(key, text.error()));
  return text;
}

Read<bool> Arguments::boolean(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_boolean())
    return std::unexpected(failure(key, invalid_type(**found, "a boolean")));
  return (*found)->get<bool>();
}

Read<std::uint32_t> Arguments::u32(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json& v = **found;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // An integer may be held as unsigned or as signed, and both are accepted within 0..4294967295.
  // For example, 4294967296 and -1 fail as invalid values, while 1.5 or "7" fail as invalid types.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  if (v.is_number_integer()) {
    return std::unexpected(failure(
        key, fmt::format("invalid value: {}, expected u32", engine::describe_json_value(v))));
  }
  return std::unexpected(failure(key, invalid_type(v, "u32")));
}

Read<std::vector<std::string>> Arguments::texts(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  auto texts = read_texts(**found);
  if (!texts) return std::unexpected(failure(key, texts.error()));
  return texts;
}

Read<std::optional<std::vector<std::string>>> Arguments::optional_texts(
    std::string_view key) const {
  // Unlike the other accessors, this never fails for a binary or non-object argument value; such a
  // value reads as absent.
  if (!args_.is_object()) return std::optional<std::vector<std::string>>();
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<std::vector<std::string>>();
  auto texts = read_texts(*it);
  if (!texts) return std::unexpected(failure(key, texts.error()));
  return std::optional(std::move(*texts));
}

Read<std::vector<engine::CacheLocation>> Arguments::locations(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  auto locations = engine::read_locations(**found);
  if (!locations) return std::unexpected(failure(key, locations.error()));
  return locations;
}

}  // namespace kestrune::commands
