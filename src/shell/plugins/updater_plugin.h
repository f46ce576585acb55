// The updater as a shell plugin: "plugin:updater|check" and
// "plugin:updater|download_and_install", each run on a worker thread of its own.
#pragma once

#include <memory>

#include "shell/plugin.h"
#include "updater/update_service.h"
#include "updater/updater.h"

namespace kestrune::shell {

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(updater::UpdaterSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "updater"; }
  // Refuses an endpoint that is not HTTPS, which stops start-up.
  std::expected<void, std::string> setup(PluginHost& host) override;
  // What set-up does; needs no host. Also removes what an interrupted installation left
  // beside the bundle.
  std::expected<void, std::string> start();
  bool has_command(std::string_view command) const override;
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              shell::Completion done) override;

 private:
  updater::UpdaterSettings settings_;
  std::shared_ptr<updater::UpdateService> service_;
};

}  // namespace kestrune::shell
