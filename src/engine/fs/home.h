// The user's home directory and "~" expansion of rule paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::engine::fs {

// HOME when it is set and not empty, otherwise the account database's entry for the
// current user; nothing when neither gives a directory.
std::optional<std::string> home_directory();

// "~" alone or a leading "~/" has the "~" replaced by the home directory; any other path
// ("~user/x" included) is returned as written, and so is every path when there is no home
// directory or it is not valid UTF-8.
std::string expand_tilde(std::string_view path);

}  // namespace kestrune::engine::fs
