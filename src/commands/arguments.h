// Reads one command's arguments from its JSON argument object, one key at a time. Each
// failure is the full call failure: "invalid args `{key}` for command `{command}`: {cause}".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "engine/types.h"

namespace kestrune::commands {

template <class T>
using Read = std::expected<T, std::string>;

class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& args, ChannelResolver channels)
      : command_(command), args_(args), channels_(std::move(channels)) {}

  // A progress channel, passed as {"__channel__": id}.
  Read<std::shared_ptr<Channel>> channel(std::string_view key) const;
  Read<std::string> text(std::string_view key) const;
  Read<bool> boolean(std::string_view key) const;
  Read<std::uint32_t> u32(std::string_view key) const;
  Read<std::vector<std::string>> texts(std::string_view key) const;
  // Absent or null: none.
  Read<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
  Read<std::vector<engine::CacheLocation>> locations(std::string_view key) const;

 private:
  // The value under `key`, or the failure for a missing key.
  Read<const nlohmann::json*> value(std::string_view key) const;
  std::string failure(std::string_view key, std::string_view cause) const;

  std::string command_;
  const nlohmann::json& args_;
  ChannelResolver channels_;
};

// The JSON reader's description of a value of the wrong type: "invalid type: {value},
// expected {what}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace kestrune::commands
