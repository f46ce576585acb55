// Builds the application context the shell is given: configuration, package information,
// window icon, permission grant and the embedded page assets.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "app/config.h"
#include "shell/app_context.h"
#include "shell/assets.h"

namespace kestrune::app {

struct BuiltContext {
  PackageInfo package;
  shell::AppContext shell;
};

// Fails when the configured version is not a semantic version.
std::expected<BuiltContext, std::string> build_context(
    const AppConfig& config, std::span<const shell::EmbeddedAsset> assets);

}  // namespace kestrune::app
