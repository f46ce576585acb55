// Path comparison component by component: repeated and trailing separators and "."
// components after the first make no difference; links, ".." and letter case are not
// resolved.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace kestrune::base {

// The components as compared: "/" for an absolute path, then each non-empty name,
// "." dropped except as the very first component.
std::vector<std::string_view> path_components(const std::filesystem::path& path);

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// True when root's components are a leading part of path's (equal paths included).
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kestrune::base
