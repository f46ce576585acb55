// A file read in one go.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrune::fs {

// The file's bytes; the operating system's failure text when it cannot be opened or read.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace kestrune::fs
