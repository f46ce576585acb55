#include "base/utf8.h"

namespace kestrune::base {
namespace {

// Length of the valid sequence starting at i, or 0 when invalid; `bad` gets the length
// of the maximal invalid prefix (at least 1) when invalid, and `truncated` tells whether
// the text ended inside an otherwise valid prefix.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad, bool& truncated) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  truncated = false;
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      truncated = true;
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return first_utf8_fault(bytes).index == std::string_view::npos;
}

Utf8Fault first_utf8_fault(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad;
    bool truncated;
    const std::size_t n = valid_sequence(bytes, i, bad, truncated);
    if (n == 0) return Utf8Fault{i, truncated ? 0 : bad};
    i += n;
  }
  return {};
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad;
    bool truncated;
    const std::size_t n = valid_sequence(bytes, i, bad, truncated);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace kestrune::base
