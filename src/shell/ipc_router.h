// Routes one call of the page: application commands to the command layer, "plugin:" names
// through the permission grant to the plugins. Every answer reaches `done` on the main
// thread, whichever thread produced it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/permission.h"
#include "shell/plugin.h"
#include "shell/plugin_registry.h"

namespace kestrune::shell {

// The command layer as the shell sees it (the application's nine commands).
class CommandBackend {
 public:
  virtual ~CommandBackend() = default;
  // Immediate commands answer before returning; long ones answer later from a worker.
  // An unknown name answers "Command {} not found".
  virtual void invoke(std::string_view name, const nlohmann::json& args, ChannelResolver channels,
                      Completion done) = 0;
};

// Posts a task to the main thread (the GTK main loop in the application).
using MainThreadPoster = std::function<void(std::function<void()>)>;

class IpcRouter {
 public:
  IpcRouter(std::shared_ptr<CommandBackend> backend, PluginRegistry& plugins,
            const PermissionGrant& grant, MainThreadPoster post);

  // Runs on the main thread. `done` is called exactly once, on the main thread.
  void handle(std::string_view name, const nlohmann::json& args, const Caller& caller,
              ChannelResolver channels, Completion done);

 private:
  std::shared_ptr<CommandBackend> backend_;
  PluginRegistry& plugins_;
  const PermissionGrant& grant_;
  MainThreadPoster post_;
};

}  // namespace kestrune::shell
