// A file read in one go.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::fs {

// A path text holding a NUL byte names no file: the system call would stop at the NUL
// and act on a shorter path.
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";
bool has_nul(const std::filesystem::path& path);

// The bytes of a regular file. It is opened without blocking, so a FIFO or a device
// in its place fails at once ("not a regular file") instead of hanging or never
// ending. Other failures: the operating system's text, or kNulInPath.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace kestrune::fs
