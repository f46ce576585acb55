#include "app/context.h"

#include <algorithm>
#include <cmath>

namespace kestrune::app {

shell::WindowIcon default_window_icon() {
  // A teal disc with a lighter ring: drawn here so the window has its icon without
  // reading a file at run time.
  constexpr int kSize = 32;
  shell::WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double dx = x + 0.5 - kSize / 2.0;
      double dy = y + 0.5 - kSize / 2.0;
      double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      if (r > 15.0) continue;
      bool ring = r > 11.0;
      p[0] = ring ? 0x5e : 0x0f;
      p[1] = ring ? 0xea : 0x76;
      p[2] = ring ? 0xd4 : 0x6e;
      p[3] = static_cast<std::uint8_t>(std::clamp((15.0 - r) * 255.0, 0.0, 255.0));
    }
  }
  return icon;
}

std::expected<BuiltContext, std::string> build_context(
    const AppConfig& config, std::span<const shell::EmbeddedAsset> assets) {
  auto version = parse_semantic_version(config.version);
  if (!version) return std::unexpected(version.error());
  return BuiltContext{PackageInfo{config.product_name, *version},
                      shell::AppContext{
                          .product_name = config.product_name,
                          .version = config.version,
                          .identifier = config.identifier,
                          .window = config.window,
                          .icon = default_window_icon(),
                          .grant = shell::PermissionGrant::application(),
                          .assets = shell::AssetSet(assets),
                          .dev_server_url = config.dev_server_url,
                      }};
}

}  // namespace kestrune::app
