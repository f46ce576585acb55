// Replacing the installed bundle with the content of a verified update archive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "shell/plugins/updater/admin_runner.h"

namespace kestrune::updater {

// The installed bundle of the running program: the folder above the executable's folder
// (the install prefix holding bin/ and share/).
std::expected<std::filesystem::path, std::string> running_bundle_path();

// Unpacks `archive` (already verified) into a new temporary folder, moves the installed
// `bundle` aside and the new content into its place. When the account may not do so, the
// swap runs once more through `admin` with both paths as separate arguments; a refusal
// fails with "Failed to move the new app into place". The previous bundle is put back when
// the new one cannot be moved into place; the temporary folders are removed in every case.
std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const std::filesystem::path& bundle,
                                                 const AdminRunner& admin);

}  // namespace kestrune::updater
