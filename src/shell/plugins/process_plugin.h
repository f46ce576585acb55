// "plugin:process|restart": runs every exit hook (stores are written), then replaces the
// process with a fresh start of the same program path, which an update may have replaced.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace kestrune::shell {

class ProcessPlugin : public Plugin {
 public:
  ProcessPlugin(std::filesystem::path executable, std::vector<std::string> arguments);
  std::string_view name() const override { return "process"; }
  std::expected<void, std::string> setup(PluginHost& host) override;
  bool has_command(std::string_view command) const override { return command == "restart"; }
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;  // argv[0] first
  PluginHost* host_ = nullptr;
};

}  // namespace kestrune::shell
