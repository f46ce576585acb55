// The updater as a shell plugin: "plugin:updater|check" and
// "plugin:updater|download_and_install", each run on a worker thread of its own.
#pragma once

#include <memory>

#include "shell/plugin.h"
#include "updater/update_service.h"
#include "updater/updater.h"

namespace kestrune::updater {

class UpdaterPlugin : public shell::Plugin {
 public:
  explicit UpdaterPlugin(UpdaterSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "updater"; }
  // Refuses an endpoint that is not HTTPS, which stops start-up.
  std::expected<void, std::string> setup(shell::PluginHost& host) override;
  // What set-up does; needs no host. Also removes what an interrupted installation left
  // beside the bundle.
  std::expected<void, std::string> start();
  bool has_command(std::string_view command) const override;
  void invoke(std::string_view command, const nlohmann::json& args, const shell::CallContext& call,
              shell::Completion done) override;

 private:
  UpdaterSettings settings_;
  std::shared_ptr<UpdateService> service_;
};

}  // namespace kestrune::updater
