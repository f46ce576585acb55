/*
 * Parses strict semantic versions and orders them by semantic-version precedence. parse_semver
 * cuts off the build metadata at the first '+', then the pre-release at the first '-' of what
 * remains, and then needs exactly three dot-separated numbers. The anonymous helpers validate
 * identifiers and numbers, and they compare identifier lists for the ordering operator.
 * parse_feed_version only strips leading 'v' characters before the strict parse.
 */
#include "updater/semver.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace kestrune::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Always returns at least one part and keeps empty ones. "" gives one empty part and "a..b" gives
// "a", "", "b", which is how check_identifiers finds empty identifiers. "1.2." yields "1", "2",
// "", so parse_number reports an empty patch number.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Compares two digit strings by value, without overflow.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Stripping leading zeros lets the length decide first, and equal lengths compare as text: "007"
  // against "10" becomes "7" against "10", and the shorter one is less. An all-zero string strips
  // to empty, so "0" equals "00".
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  if (auto c = x.size() <=> y.size(); c != 0) return c;
  if (auto c = x.compare(y) <=> 0; c != 0) return c;
  return std::strong_ordering::equal;
}

// Compares two lists of dot-separated identifiers: numeric ones by value (and, when
// `by_length`, equal values by their length, so "1" < "01") and below alphanumeric ones,
// which compare as text; a shorter list below a longer one it starts.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool by_length) {
  auto left = split_dots(a), right = split_dots(b);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool ln = all_digits(left[i]), rn = all_digits(right[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (ln && rn) {
      c = compare_numeric(left[i], right[i]);
      // Equal values with different padding would otherwise compare equal while the defaulted ==
      // (which compares the strings) says unequal; the length puts "1" below "01".
      if (by_length && c == 0) c = left[i].size() <=> right[i].size();
    } else if (ln != rn) {
      c = ln ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = left[i].compare(right[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the shorter list is lower: "rc" < "rc.1".
  return left.size() <=> right.size();
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // A version without a pre-release ranks above one with it.
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a, b, false);
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    // This is the opposite of the pre-release rule: a version without build metadata ranks below
    // one with it, so 1.0.0 < 1.0.0+1.
    return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a, b, true);
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected(fmt::format("empty {} version number", what));
  if (!all_digits(s)) return std::unexpected(fmt::format("invalid {} version number", what));
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(fmt::format("{} version number has a leading zero", what));
  }
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + digit stays within the uint64 maximum, so an
    // overlong number fails as too large instead of wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(fmt::format("{} version number is too large", what));
    }
    value = value * 10 + digit;
  }
  return value;
}

std::expected<void, std::string> check_identifiers(std::string_view s, bool pre) {
  for (std::string_view id : split_dots(s)) {
    std::string_view what = pre ? "pre-release" : "build metadata";
    if (id.empty()) return std::unexpected(fmt::format("empty {} identifier", what));
    if (!std::all_of(id.begin(), id.end(), identifier_char)) {
      return std::unexpected(fmt::format("invalid character in {} identifier", what));
    }
    // Only numeric pre-release identifiers refuse leading zeros; build metadata such as "007" is
    // accepted and ordered by compare_build's length rule.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected("pre-release identifier has a leading zero");
    }
  }
  return {};
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

// Field order sets precedence: 2.0.0-rc.1 > 1.9.9. The result 1.0.0 > 1.0.0-rc.1 comes only from
// compare_pre, once the numbers tie.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (auto c = compare_pre(pre_release, other.pre_release); c != 0) return c;
  return compare_build(build, other.build);
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&](std::string_view why) -> std::expected<SemVer, std::string> {
    return std::unexpected(fmt::format("invalid semantic version `{}`: {}", text, why));
  };
  std::string_view rest = text;
  SemVer v;
  // The '+' is looked for first, so a '-' inside build metadata ("1.0.0+a-b") is not taken for a
  // pre-release. A second '+' stays in the build text and fails the character check.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false); !ok) return fail(ok.error());
    rest = rest.substr(0, plus);
  }
  // The first '-' of what remains starts the pre-release, so later hyphens belong to it:
  // "1.0.0-a-b" has the pre-release "a-b".
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (auto ok = check_identifiers(v.pre_release, true); !ok) return fail(ok.error());
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(core[i], kNames[i]);
    if (!number) return fail(number.error());
    *fields[i] = *number;
  }
  return v;
}

std::expected<SemVer, std::string> parse_feed_version(std::string_view text) {
  // Any run of leading 'v' is dropped, so "vv1.2.3" parses as "1.2.3". Text made only of 'v's, or
  // empty text, becomes empty and fails the three-number check.
  std::size_t first = text.find_first_not_of('v');
  return parse_semver(first == std::string_view::npos ? std::string_view{} : text.substr(first));
}

}  // namespace kestrune::updater
