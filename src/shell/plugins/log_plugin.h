// "plugin:log|log": a record from the page, written through the application's logger.
// Its set-up installs that logger (the first plugin to be set up).
#pragma once

#include <functional>

#include "shell/plugin.h"

namespace kestrune::shell {

class LogPlugin : public Plugin {
 public:
  using Setup = std::function<std::expected<void, std::string>()>;
  explicit LogPlugin(Setup install_logger);
  std::string_view name() const override { return "log"; }
  std::expected<void, std::string> setup(PluginHost& host) override;
  bool has_command(std::string_view command) const override { return command == "log"; }
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;

 private:
  Setup install_logger_;
};

}  // namespace kestrune::shell
