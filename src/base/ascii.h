// Letter case in ASCII texts.
#pragma once

#include <cctype>
#include <string_view>

namespace kestrune::base {

// True when `text` begins with `prefix`, ASCII letters compared without regard to case.
inline bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrune::base
