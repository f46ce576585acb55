// What the folder picker answers the page, and the scope it grants.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/permission.h"

namespace kestrune::shell {

// The answer for the picked paths: null when none, a list when `multiple`, else one path.
// Each path is added to `scope`. A path that is not valid UTF-8 refuses the whole answer
// ("the folder {} cannot be used: path contains invalid UTF-8 characters") and adds none.
std::expected<nlohmann::json, std::string> picked_answer(const std::vector<std::string>& paths,
                                                         bool multiple, FsScope& scope);

}  // namespace kestrune::shell
