// What the shell is built with: the window record, the permission grant and the embedded
// page assets, assembled once at start and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/permission.h"

namespace kestrune::shell {

struct WindowSettings {
  std::string label;  // "main"
  std::string url;    // "index.html", a path inside the embedded assets
  std::string title;
  int width = 800;  // initial inner size in logical pixels
  int height = 600;
  bool resizable = true;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, four bytes a pixel
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  WindowIcon icon;
  PermissionGrant grant;
  AssetSet assets;
  std::string dev_server_url;  // loaded instead of the assets in a development build
};

}  // namespace kestrune::shell
