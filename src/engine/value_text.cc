/*
 * Formats doubles and quoted strings for failure texts. float_text takes the shortest scientific
 * form from to_chars and lays its digits out in positional notation. append_quoted escapes byte by
 * byte in one of two styles; quoted_bytes and quoted_text wrap it.
 */
#include "engine/value_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"

namespace kestrune::engine {

// A floating-point number as the readers show it: positional notation with the
// shortest digits that read back to the same value, and ".0" when there is no point.
std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer;
  // A shortest scientific double fits easily in 64 characters.
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // Trace for 1234.5: the scientific text is "1.2345e+03", which gives digits "12345" and exponent
  // 3. int_len is then 4, and the result is "1234.5".
  const auto e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_at + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    // Trace for 5.0: the scientific text is "5e+00", so digits are "5" and int_len is 1. No digits
    // remain after the integer part, so the result is "5" followed by ".0".
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out.push_back('.');
      out += digits.substr(int_len);
    }
  } else {
    // Trace for 2.5e-3: the exponent is -3, so two zeros follow "0.", giving "0.0025".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool json = quoting == Quoting::json;
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // These five escapes are shared by both styles, so they are handled before the style split.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // Bytes 0x80 and above are copied unchanged in both styles.
    if (json) {
      if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else if (byte < 0x20) {
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      } else {
        out.push_back(c);
      }
    } else if (c == '\0') {
      out += "\\0";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// A text inside a description or a log line.
std::string quoted_bytes(std::string_view text) {
  std::string out;
  append_quoted(out, text, Quoting::description);
  return out;
}

// Invalid UTF-8 is first replaced with U+FFFD, and only then is the text quoted.
std::string quoted_text(std::string_view text) { return quoted_bytes(base::lossy_text(text)); }

}  // namespace kestrune::engine
