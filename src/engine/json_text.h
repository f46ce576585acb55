// One JSON value read from text that came from outside the program (a saved file, a
// line of the container tool's output). Every fault of the reader is a text; nothing
// is thrown and nothing recurses over the input's length.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::engine {

// Parses `text` as exactly one JSON value; only blanks, tabs and line breaks may follow
// it (a NUL byte is not the end of the text). Failure: the reader's description
// followed by " at line {l} column {c}", both counted from 1.
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);

// Reads `text` as parse_json_value does, with the same checks and failure texts, but
// hands each of its events to `events` in place of building the value, so a reader
// can keep only what it needs. `events` answers true to go on.
std::expected<void, std::string> parse_json_events(std::string_view text,
                                                   nlohmann::json::json_sax_t& events);

}  // namespace kestrune::engine
