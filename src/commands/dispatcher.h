// The command layer's one entry point: a command name and a JSON argument object in,
// a JSON result text or a failure text out. Knows nothing of the window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "call/call.h"
#include "commands/app_state.h"
#include "platform/elevation.h"

namespace kestrune::commands {

// The call types of the command layer's entry point.
using call::Answer;
using call::Channel;
using call::ChannelResolver;
using call::Completion;

// What the commands need from the program around them.
struct Environment {
  // Where "rules/cache_rules.yaml" lies; empty when unknown (init_rules: "unknown path").
  std::filesystem::path resource_dir;
  // Where kestrune-helper lies; empty: "Could not determine binary directory".
  std::filesystem::path executable_dir;
  // The operating system's text when the running executable's path could not be
  // obtained; clean_elevated then answers it unchanged.
  std::string executable_error;
  std::shared_ptr<platform::Elevation> elevation;  // runs a program with administrator rights
  std::string platform_name;                       // running_platform_name()
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppState> state, Environment env);

  bool has_command(std::string_view name) const;  // the nine commands

  // Runs one call; `args` is the parsed argument object (or not an object). A channel
  // argument is the value {"__channel__": id}, turned into a Channel by `channels`.
  // Immediate commands call `done` before invoke returns, on the calling thread; long
  // commands run on a new worker thread (no limit on how many at once) and call `done`
  // from it. Unknown name: done("Command {} not found").
  void invoke(std::string_view name, const nlohmann::json& args, ChannelResolver channels,
              Completion done);

  const std::shared_ptr<AppState>& state() const { return state_; }
  const Environment& environment() const { return env_; }

 private:
  std::shared_ptr<AppState> state_;
  Environment env_;
};

}  // namespace kestrune::commands
