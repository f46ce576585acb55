// A file read in one go: the platform's bounded reader, with no bound of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_io.h"

namespace kestrune::fs {

using platform::has_nul;
using platform::kNulInPath;

// The bytes of a regular file (see platform::read_regular_file).
inline std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
  return platform::read_regular_file(file, SIZE_MAX);
}

}  // namespace kestrune::fs
