// The one reader of a progress channel argument, {"__channel__": id}, shared by the
// command layer and the shell's plugins. Header only: it needs nothing but the JSON type.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace kestrune::call {

// The id of a channel argument: an object whose "__channel__" is a non-negative integer;
// none for any other value.
inline std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("__channel__");
  if (id == value.end() || !id->is_number_integer()) return std::nullopt;
  if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace kestrune::call
