// Safe extraction of an update archive (a gzip-compressed tar whose single top-level folder
// holds the bundle's content) into a folder, each entry without its first path component.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace kestrune::updater {

// Writes every entry of `archive` below `destination` (an existing, empty folder).
// Entries with an absolute path or a ".." component, and links pointing outside
// `destination`, are refused: the extraction stops with a failure naming the entry.
// Missing folders are created with mode 0777 less the file-creation mask; files keep their
// mode bits less the mask. On failure, what was written stays for the caller to remove.
std::expected<void, std::string> extract_archive(std::span<const std::uint8_t> archive,
                                                 const std::filesystem::path& destination);

}  // namespace kestrune::updater
