#include "app/updater_slot.h"

#include "shell/plugins/unavailable_plugin.h"

namespace kestrune::app {

std::unique_ptr<shell::Plugin> make_updater_plugin(const AppConfig& config) {
  (void)config;
  return std::make_unique<shell::UnavailablePlugin>(
      "updater", std::vector<std::string>{"check", "download", "download_and_install", "install"},
      "The updater is not available in this build");
}

}  // namespace kestrune::app
