/*
 * Parses size text in three steps. Blanks and underscores are dropped, then a number, an optional
 * unit and an optional "B" are scanned, and the value is computed in long double and rounded to
 * whole bytes.
 */
#include "engine/fs/size_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kestrune::engine::fs {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> parse_size_text(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '_') {
      continue;
    }
    s.push_back(c);
  }
  // The number: digits, an optional fraction, an optional exponent that has digits.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '+') ++i;
  const std::size_t number_start = i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An "e" with no exponent digits after it is left for the unit step, where it is read as the exa
  // unit, so "1eB" is 10^18 bytes.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && is_digit(s[k])) {
      while (k < s.size() && is_digit(s[k])) ++k;
      i = k;
    }
  }
  long double value = 0;
  // from_chars starts after any "+", so one leading "+" is accepted and a "-" never is.
  const auto [ptr, ec] = std::from_chars(s.data() + number_start, s.data() + i, value);
  if (ec != std::errc() || ptr != s.data() + i) return std::nullopt;

  long double multiplier = 1;
  if (i < s.size()) {
    static constexpr std::string_view kUnits = "kmgtpe";
    const char lower = static_cast<char>(s[i] | 0x20);
    const auto unit = kUnits.find(lower);
    if (unit != std::string_view::npos && s[i] != '\0') {
      ++i;
      long double base = 1000;
      if (i < s.size() && (s[i] == 'i' || s[i] == 'I')) {
        base = 1024;
        ++i;
      }
      // The unit's index in kUnits sets the power: "1.5GiB" is 1.5 × 1024^3 = 1610612736 bytes,
      // and "2kB" is 2 × 1000 = 2000.
      multiplier = std::pow(base, static_cast<long double>(unit + 1));
    }
  }
  if (i < s.size() && (s[i] == 'b' || s[i] == 'B')) ++i;
  if (i != s.size()) return std::nullopt;

  // std::round rounds halves away from zero, so "0.5B" is 1 byte; "20E" is 2 × 10^19, which is not
  // below 2^64, so it gives nothing.
  const long double bytes = std::round(value * multiplier);
  if (!std::isfinite(bytes) || bytes < 0 || bytes >= 18446744073709551616.0L) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace kestrune::engine::fs
