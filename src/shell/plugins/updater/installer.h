// Replacing the installed bundle with the content of a verified update archive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "shell/plugins/updater/admin_runner.h"
#include "shell/plugins/updater/semver.h"

namespace kestrune::updater {

// The installed bundle of the running program: the folder above the executable's folder
// (<prefix>/lib/kestrune, holding bin/, share/ and the bundle manifest).
std::expected<std::filesystem::path, std::string> running_bundle_path();

struct InstallTarget {
  std::filesystem::path bundle;  // the installed bundle, replaced whole
  SemVer version;                // the version the update was offered as
  AdminRunner admin;             // the administrator route when the account may not write
  std::uint64_t max_unpacked_bytes = 0;
};

// Replaces the installed bundle with the content of `archive` (already verified).
//
// The bundle must carry its manifest, or nothing happens. The archive is unpacked into a
// new temporary folder, which must then hold a bundle of the offered version (manifest,
// named files, an executable bin/kestrune); only then is the installed bundle moved aside
// and the new content moved into its place. When the account may not do so, the swap
// runs once more through `admin` with both paths as separate arguments; a refusal fails
// with "Failed to move the new app into place". The previous bundle is put back when the
// new one cannot be moved into place; the temporary folders are removed in every case.
std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const InstallTarget& target);

}  // namespace kestrune::updater
