// Replacing the installed bundle with the content of a verified update archive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/elevation.h"
#include "updater/archive_extract.h"
#include "updater/bundle_install.h"
#include "updater/semver.h"

namespace kestrune::updater {

// The installed bundle of the running program: the folder above the executable's folder
// (<prefix>/lib/kestrune, holding bin/, share/ and the bundle manifest).
std::expected<std::filesystem::path, std::string> running_bundle_path();

// Removes the folders an interrupted installation left beside `bundle` and in the
// temporary folder: only this account's folders named ".kestrune-update-*" or
// ".kestrune-backup-*" that carry the updater's marker and that no running installation
// uses, and only while `bundle` itself carries its manifest (a backup kept after a failed
// swap is the only copy of the previous version otherwise).
void remove_install_leftovers(const std::filesystem::path& bundle);

// The entries the administrator step builds the new bundle from: what the verified
// archive wrote, in its order.
std::vector<BundleEntry> bundle_entries(const UnpackedTree& tree);

struct InstallTarget {
  std::filesystem::path bundle;  // the installed bundle, replaced whole
  SemVer version;                // the version the update was offered as
  // The administrator route when the account may not write; none: the route is refused.
  std::shared_ptr<platform::Elevation> elevation;
  std::uint64_t max_unpacked_bytes = 0;
};

// Replaces the installed bundle with the content of `archive` (already verified).
//
// The bundle must carry its manifest, or nothing happens. The archive is unpacked into a
// new temporary folder, which must then hold a bundle of the offered version (manifest,
// named files, an executable bin/kestrune); only then is the installed bundle moved aside
// and the new content moved into its place. When the account may not do so, the
// administrator step runs through `elevation`: the installed bundle's own root-owned
// helper program, in its bundle-install mode (see bundle_install.h), builds the new bundle
// from the verified entries alone and exchanges it with the installed one; a refused
// prompt fails with "Failed to move the new app into place", a failed step with that
// text, ": " and the reason.
// The previous bundle is put back when the new one cannot be moved into place; the
// temporary folders are removed in every case.
std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const InstallTarget& target);

}  // namespace kestrune::updater
