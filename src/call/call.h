// What a call to a command carries besides its arguments: its progress channel and its
// answer. Shared by the command layer, the shell and the updater; needs nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kestrune::call {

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

}  // namespace kestrune::call
