// The interface of a shell plugin: a named group of "plugin:{name}|{command}" commands
// that the page may call once the permission grant allows them. Free of GTK, so plugins
// that need no window (store, fs, process, updater) build and test without one.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "call/call.h"
#include "shell/permission.h"

namespace kestrune::shell {

using call::Answer;
using call::Channel;
using call::ChannelResolver;
using call::Completion;

// What the shell offers its plugins.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Queues `task` to run on the main thread (callable from any thread).
  virtual void run_on_main(std::function<void()> task) = 0;
  // Sends an event with a JSON payload to the page (for example "store://change").
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Runs every plugin's exit hook once; the process plugin calls it before it restarts.
  virtual void run_exit_hooks() = 0;
  // The permission grant with its opener URL scope.
  virtual const PermissionGrant& grant() const = 0;
  // The file-system scope: starts empty, grows with every folder the user picks.
  virtual FsScope& fs_scope() = 0;
};

// Who made one call.
struct CallContext {
  ChannelResolver channels;  // turns a {"__channel__": id} argument into a channel
  std::string window_label;  // "main"
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The plugin's name as it appears in a command key ("store" in "plugin:store|get").
  virtual std::string_view name() const = 0;

  // Runs once when the shell is built, in registration order. A failure stops start-up.
  virtual std::expected<void, std::string> setup(PluginHost& host) {
    (void)host;
    return {};
  }

  // Whether this plugin takes `command` (the part after "|").
  virtual bool has_command(std::string_view command) const = 0;

  // Runs one call on the main thread. `done` must be called exactly once, from any thread,
  // at once or later (a worker, a dialog's answer); the shell carries the answer back to
  // the page on the main thread. Answers are JSON texts ("null" for none); failures are
  // one text that the page shows unchanged.
  virtual void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
                      Completion done) = 0;

  // Runs once on the main thread when the application exits (and before a restart).
  virtual void on_exit() {}
};

}  // namespace kestrune::shell
