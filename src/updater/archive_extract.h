// Extraction of an update archive (a gzip-compressed tar whose single top-level folder
// holds the bundle's content) into a folder, each entry without its first path component.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrune::updater {

// One entry written, as the archive's verified bytes made it: what a privileged step
// checks a copy of the unpacked tree against.
struct UnpackedEntry {
  enum class Kind { Folder, File, Link };
  Kind kind = Kind::File;
  std::string path;   // relative to the destination, "/" between components
  unsigned mode = 0;  // folders 0755; files 0755 when the archive marks them executable, else 0644
  std::uint64_t size = 0;  // files: the size in bytes
  std::string sha256;      // files: the hex SHA-256 of the content
  std::string target;      // links: the link's text
};

// Every entry written: folders first, parents before their children, then files, then links.
struct UnpackedTree {
  std::vector<UnpackedEntry> entries;
};

// Writes every entry of `archive` below `destination` (an existing, empty folder), on
// folder handles opened without following links.
//
// Only folders, regular files, hard links to files of the archive and symbolic links that
// stay inside are written; any other entry (device, FIFO, socket), an absolute path, a ".."
// component, an entry outside the single top-level folder or a link that points outside
// stops the extraction with a failure naming the entry. Regular files together may hold at
// most `max_unpacked_bytes`, and each must fit in the free space left; every failed or
// short write is a failure. Files are flushed to disk (fsync) before this returns.
// Folders are made with mode 0777 less the file-creation mask; files keep their access
// bits less the mask (never set-id bits). On failure, what was written stays for the
// caller to remove.
std::expected<UnpackedTree, std::string> extract_archive(std::span<const std::uint8_t> archive,
                                                         const std::filesystem::path& destination,
                                                         std::uint64_t max_unpacked_bytes);

}  // namespace kestrune::updater
