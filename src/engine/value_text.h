// How the readers show an offending value inside a failure text.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Positional notation with the shortest digits that read back to the same value, and
// ".0" when there is no decimal point: 5.0 -> "5.0", 1e-7 -> "0.0000001".
std::string float_text(double x);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text);

}  // namespace kestrune
