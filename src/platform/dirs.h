// Per-user directories and the running program's own location.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::platform {

// The user's home directory: $HOME, else the password database. Fails when unknown.
std::expected<std::filesystem::path, std::string> home_dir();

// macOS: ~/Library/Application Support/{identifier}; Linux: $XDG_DATA_HOME/{identifier}
// (an absolute $XDG_DATA_HOME only), default ~/.local/share/{identifier}.
std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier);

// macOS: ~/Library/Logs/{identifier}; Linux: {data directory}/logs.
std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier);

// The path of the running executable as the operating system reports it.
std::expected<std::filesystem::path, std::string> executable_path();

// Resources beside an executable: macOS "../Resources", Linux "../share/kestrune",
// made canonical; fails when that folder does not exist.
std::expected<std::filesystem::path, std::string> resource_dir_of(
    const std::filesystem::path& executable);

}  // namespace kestrune::platform
