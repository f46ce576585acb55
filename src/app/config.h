// The application's compiled-in configuration: every value the program reads that shapes
// its behaviour and is fixed when it is built. This is the one place these values are
// written; the build's own settings live with the build (the version in VERSION, the
// page's folder in src/app/CMakeLists.txt, the bundle's icons and helper program in
// cmake/KestruneBundle.cmake).
#pragma once

#include <string>
#include <vector>

#include "shell/app_context.h"
#include "updater/semver.h"

namespace kestrune::app {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // exactly one HTTPS feed URL ending "/latest/update.json"
  std::string pubkey;                  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the data and log directories
  shell::WindowSettings window;
  std::string dev_server_url;  // used by a development build only
  UpdaterSettings updater;
};

const AppConfig& app_config();

// Name and version of the package, the version parsed; the updater compares against it.
struct PackageInfo {
  std::string name;
  updater::SemVer version;
};

}  // namespace kestrune::app
