/*
 * Builds the updater plugin. When KESTRUNE_HAVE_UPDATER is defined, the plugin carries the
 * configured endpoints, public key and running version. Otherwise a placeholder answers the same
 * four command names with a not-available message.
 */
#include "app/updater_slot.h"

#ifdef KESTRUNE_HAVE_UPDATER
#include "shell/plugins/updater/updater_plugin.h"
#else
#include "shell/plugins/unavailable_plugin.h"
#endif

namespace kestrune::app {

std::unique_ptr<shell::Plugin> make_updater_plugin(const AppConfig& config) {
#ifdef KESTRUNE_HAVE_UPDATER
  updater::UpdaterSettings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.current_version = config.version;
  return std::make_unique<updater::UpdaterPlugin>(std::move(settings));
#else
  (void)config;
  return std::make_unique<shell::UnavailablePlugin>(
      "updater", std::vector<std::string>{"check", "download", "download_and_install", "install"},
      "The updater is not available in this build");
#endif
}

}  // namespace kestrune::app
