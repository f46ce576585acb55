/*
 * Turns the configuration and the embedded assets into the context the shell is given. The version
 * is parsed first and the window icon decoded second; either failure returns its message and
 * nothing is built. On success the package info and the shell context share the product name and
 * version, and the shell gets the application permission grant.
 */
#include "app/context.h"

#include <fmt/format.h>

#include "app/window_icon.h"

namespace kestrune::app {

std::expected<BuiltContext, std::string> build_context(
    const AppConfig& config, std::span<const shell::EmbeddedAsset> assets) {
  auto version = updater::parse_semver(config.version);
  if (!version) return std::unexpected(fmt::format("invalid semantic version: {}", config.version));
  auto icon = decode_png(window_icon_png());
  if (!icon) return std::unexpected(icon.error());
  return BuiltContext{PackageInfo{config.product_name, *version},
                      shell::AppContext{
                          .product_name = config.product_name,
                          .version = config.version,
                          .identifier = config.identifier,
                          .window = config.window,
                          .icon = std::move(*icon),
                          .grant = shell::PermissionGrant::application(),
                          .assets = shell::AssetSet(assets),
                          .dev_server_url = config.dev_server_url,
                      }};
}

}  // namespace kestrune::app
