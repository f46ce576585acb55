// The bundle manifest: the file "kestrune-bundle.json" at the top of an installed bundle,
// naming the bundle's version and files. Only a folder that carries it is Kestrune's own,
// so only such a folder is ever replaced by an update.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updater/semver.h"

namespace kestrune::updater {

inline constexpr std::string_view kBundleManifest = "kestrune-bundle.json";

struct BundleManifest {
  SemVer version;
  std::vector<std::string> files;  // relative to the bundle, "bin/kestrune" among them
};

// Reads the manifest of the bundle folder `bundle_fd`: a regular file (never a link, FIFO
// or device) of at most 1 MiB holding {"version": "...", "files": ["...", ...]}.
std::expected<BundleManifest, std::string> read_bundle_manifest(int bundle_fd);

// The installed bundle may be replaced: it carries a manifest.
std::expected<void, std::string> check_installed_bundle(const std::filesystem::path& bundle);

// An unpacked update may be moved into place: it carries a manifest whose version is
// `version`, every file the manifest names is there, and bin/kestrune is an executable
// regular file.
std::expected<void, std::string> check_new_bundle(const std::filesystem::path& dir,
                                                  const SemVer& version);

}  // namespace kestrune::updater
