#include "shell/plugins/process_plugin.h"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace kestrune::shell {

ProcessPlugin::ProcessPlugin(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::expected<void, std::string> ProcessPlugin::setup(PluginHost& host) {
  host_ = &host;
  return {};
}

void ProcessPlugin::invoke(std::string_view, const nlohmann::json&, const CallContext&,
                           Completion done) {
  if (host_) host_->run_exit_hooks();
  std::vector<char*> argv;
  for (auto& a : arguments_) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(executable_.c_str()));
  argv.push_back(nullptr);
  ::execv(executable_.c_str(), argv.data());
  // Only reached when the program could not be started again.
  done(std::unexpected(fmt::format("Failed to restart: {}", platform::last_os_error_text())));
}

}  // namespace kestrune::shell
