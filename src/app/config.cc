/*
 * Holds the program's single compiled-in configuration, built on the first call to app_config as a
 * function-local static and returned by reference, so every caller reads the same object for the
 * whole run. The version text comes from the KESTRUNE_VERSION macro set by the build.
 */
#include "app/config.h"

namespace kestrune::app {

const AppConfig& app_config() {
  static const AppConfig config{
      .product_name = "Kestrune",
      .version = KESTRUNE_VERSION,
      .identifier = "com.kestrune.app",
      .window =
          {
              .label = "main",
              .url = "index.html",
              .title = "Kestrune",
              .width = 800,
              .height = 600,
              .resizable = true,
          },
      .dev_server_url = "http://localhost:1420",
      .updater =
          {
              .endpoints = {"https://releases.kestrune.app/latest/update.json"},
              .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTU4QzVGQzQ5QzlFRT"
                        "M1MgpSV1JTNDU2Y3hGK001U05IVSs2elR6ampna3EwNmpOakFMYWcxRnNGQ0g4dlBML1NY"
                        "N0YvVmxWawo=",
          },
  };
  return config;
}

}  // namespace kestrune::app
