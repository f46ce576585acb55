/*
 * Restarts the program for "restart": invoke runs the host's exit hooks, then replaces the process
 * image with executable_ and arguments_ through platform::replace_process.
 */
#include "shell/plugins/process_plugin.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace kestrune::shell {

ProcessPlugin::ProcessPlugin(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::expected<void, std::string> ProcessPlugin::setup(PluginHost& host) {
  host_ = &host;
  return {};
}

void ProcessPlugin::invoke(std::string_view, const nlohmann::json&, const CallContext&,
                           Completion done) {
  // Without setup, no exit hooks run before the replacement.
  if (host_) host_->run_exit_hooks();
  const platform::StartError failed = platform::replace_process(executable_, arguments_);
  // Only reached when the program could not be started again.
  done(std::unexpected(fmt::format("Failed to restart: {}", failed.message)));
}

}  // namespace kestrune::shell
