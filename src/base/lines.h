// A text cut into lines.
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::base {

// The lines of `text`, split at line feeds with a carriage return before one dropped; a
// final line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kestrune::base
