// How the readers show an offending value inside a failure text.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::engine {

// Positional notation with the shortest digits that read back to the same value, and
// ".0" when there is no decimal point: 5.0 -> "5.0", 1e-7 -> "0.0000001".
std::string float_text(double x);

// How a quoted text writes control characters: as in a JSON string literal ("\b", "\f",
// "\u001f") or as a failure text shows them ("\0", "\u{1f}", and DEL as "\u{7f}"). Both
// write "\n", "\r", "\t", "\"" and "\\".
enum class Quoting { json, description };

// Appends `text` in double quotes with quotes, backslashes and control characters escaped,
// as it stands: bytes that are not UTF-8 pass through.
void append_quoted(std::string& out, std::string_view text, Quoting quoting);

// The text in double quotes with quotes, backslashes and control characters escaped, as it
// stands: bytes that are not UTF-8 pass through.
std::string quoted_bytes(std::string_view text);

// quoted_bytes of the text with U+FFFD in place of each sequence that is not UTF-8.
std::string quoted_text(std::string_view text);

}  // namespace kestrune::engine
