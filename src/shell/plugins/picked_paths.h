// What the folder picker answers the page, and the scope it grants.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/permission.h"

namespace kestrune::shell {

// The answer for the picked paths: null when none, a list when `multiple`, else one path.
// Each path is added to `scope`.
nlohmann::json picked_answer(const std::vector<std::string>& paths, bool multiple, FsScope& scope);

}  // namespace kestrune::shell
