// The application's compiled-in configuration: every value that shapes its behaviour and
// is fixed when it is built. This is the one place these values are written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/version.h"
#include "shell/app_context.h"

namespace kestrune::app {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // exactly one HTTPS feed URL ending "/latest/update.json"
  std::string pubkey;                  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;  // names the data and log directories
  shell::WindowSettings window;
  std::string frontend_dist;   // the page's build output, embedded at build time
  std::string dev_server_url;  // used by a development build only
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
  UpdaterSettings updater;
};

const AppConfig& app_config();

// Name and version of the package, the version parsed; the updater compares against it.
struct PackageInfo {
  std::string name;
  SemanticVersion version;
};

}  // namespace kestrune::app
