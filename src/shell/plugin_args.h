// Reading the arguments of a plugin command, with the failure texts every command uses:
// "invalid args `{key}` for command `{command}`: {cause}".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::shell {

inline std::string invalid_args(std::string_view key, std::string_view command,
                                std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// The value under `key`, or none when it is absent or null.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_arg(const nlohmann::json& args,
                                                               std::string_view command,
                                                               std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>{it->template get<T>()};
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(invalid_args(key, command, e.what()));
  }
}

// The value under `key`; absent is "command {} missing required key {}".
template <class T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
  if (!args.is_object() || !args.contains(key)) {
    return std::unexpected(invalid_args(
        key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  try {
    return args.at(key).template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(invalid_args(key, command, e.what()));
  }
}

}  // namespace kestrune::shell
