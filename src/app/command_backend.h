// The command layer's dispatcher as the shell's command backend.
#pragma once

#include <memory>

#include "commands/dispatcher.h"
#include "shell/ipc_router.h"

namespace kestrune::app {

// Forwards every call the shell makes to the shared dispatcher as it is, moving the channel
// resolver and the completion along, so a result reaches the shell only through done.
class DispatcherBackend : public shell::CommandBackend {
 public:
  explicit DispatcherBackend(std::shared_ptr<commands::Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  void invoke(std::string_view name, const nlohmann::json& args, call::ChannelResolver channels,
              call::Completion done) override {
    dispatcher_->invoke(name, args, std::move(channels), std::move(done));
  }

 private:
  std::shared_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace kestrune::app
