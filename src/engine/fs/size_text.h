// Human-readable sizes as tools print them: "0B", "12.3kB", "1.5GB", "2GiB".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::engine::fs {

// A decimal number (fraction and exponent allowed; blanks and underscores ignored), an
// optional unit letter K, M, G, T, P or E in either case (powers of 1000, of 1024 when an
// "i" follows) and an optional final "B" in either case, rounded to whole bytes. Nothing
// when the text is not of that form or the value does not fit in 64 bits.
std::optional<std::uint64_t> parse_size_text(std::string_view text);

// parse_size_text, with 0 for a text that does not parse.
inline std::uint64_t size_text_bytes(std::string_view text) {
  return parse_size_text(text).value_or(0);
}

}  // namespace kestrune::engine::fs
