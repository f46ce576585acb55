// Replacing the installed bundle with the content of a verified update archive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/elevation.h"
#include "updater/archive_extract.h"
#include "updater/semver.h"

namespace kestrune::updater {

// The installed bundle of the running program: the folder above the executable's folder
// (<prefix>/lib/kestrune, holding bin/, share/ and the bundle manifest).
std::expected<std::filesystem::path, std::string> running_bundle_path();

// Removes the folders an interrupted installation left beside `bundle`: only folders named
// ".kestrune-update-*" or ".kestrune-backup-*" that carry the updater's marker and that
// no running installation uses, and only while `bundle` itself carries its manifest (a
// backup kept after a failed swap is the only copy of the previous version otherwise).
void remove_install_leftovers(const std::filesystem::path& bundle);

struct InstallTarget {
  std::filesystem::path bundle;  // the installed bundle, replaced whole
  SemVer version;                // the version the update was offered as
  // The administrator route when the account may not write; none: the route is refused.
  std::shared_ptr<platform::Elevation> elevation;
  std::uint64_t max_unpacked_bytes = 0;
};

// The text the privileged step checks: one line for each entry of `tree`, the bundle's own
// folder first with `bundle_mode`. A name outside letters, digits and "._@+-" (the
// bundle's own names never are) cannot be passed and is refused.
std::expected<std::string, std::string> privileged_entry_list(const UnpackedTree& tree,
                                                              unsigned bundle_mode);

// The privileged step, a /bin/sh script run as root with the bundle, the unpacked folder
// and the entry list as its arguments $1, $2 and $3.
std::string_view privileged_swap_script();

// Replaces the installed bundle with the content of `archive` (already verified).
//
// The bundle must carry its manifest, or nothing happens. The archive is unpacked into a
// new temporary folder, which must then hold a bundle of the offered version (manifest,
// named files, an executable bin/kestrune); only then is the installed bundle moved aside
// and the new content moved into its place. When the account may not do so, the
// privileged step runs through `elevation`: root copies the unpacked tree into a folder of
// its own beside the bundle, checks every entry against what the verified archive held,
// gives it the old bundle's owner and only then swaps; a refused prompt fails with "Failed
// to move the new app into place", a failed check with that text, ": " and the reason.
// The previous bundle is put back when the new one cannot be moved into place; the
// temporary folders are removed in every case.
std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const InstallTarget& target);

}  // namespace kestrune::updater
