// The updater's place among the plugins (the last one registered).
#pragma once

#include <memory>

#include "app/config.h"
#include "shell/plugin.h"

namespace kestrune::app {

// The updater plugin configured from the compiled-in settings (feed endpoint, public key,
// running version).
std::unique_ptr<shell::Plugin> make_updater_plugin(const AppConfig& config);

}  // namespace kestrune::app
