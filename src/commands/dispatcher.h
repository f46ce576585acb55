// The command layer's one entry point: a command name and a JSON argument object in,
// a JSON result text or a failure text out. Knows nothing of the window.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::commands {

// A progress channel of one call: sends one JSON text to the page; may fail (false).
// Must accept sends from several threads; delivers in the order sends were made.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(std::string json_text) = 0;
};

// A channel argument travels as {"__channel__": id}; the caller turns an id into a channel.
using ChannelResolver = std::function<std::shared_ptr<Channel>(std::uint64_t id)>;

// The answer of one call: the JSON text of the result, or a failure text.
using Answer = std::expected<std::string, std::string>;
using Completion = std::function<void(Answer)>;

}  // namespace kestrune::commands
