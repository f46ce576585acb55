// Reads a list of locations held by one member of a JSON text's top-level object
// straight from the text's events, so that no value of the whole text is ever built:
// memory stays in proportion to the locations read, and nothing that unwinds through
// the reader has to allocate.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace kestrune::engine {

struct LocationListFault {
  enum class Kind {
    Syntax,   // the text is no JSON value; `text` as parse_json_value words it
    NoList,   // the top-level value is no object, or has no member `key`
    BadList,  // the member is no list of locations; `text` as read_locations words it
  };
  Kind kind;
  std::string text;
};

// Reads and fails exactly as read_locations over the member `key` of parse_json_value's
// value would: the text as a whole first, then the member, then the list; a key given
// twice counts with its last value, unknown keys are skipped unread.
std::expected<std::vector<CacheLocation>, LocationListFault> read_location_list_member(
    std::string_view text, std::string_view key);

}  // namespace kestrune::engine
