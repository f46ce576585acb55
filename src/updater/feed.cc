/*
 * Turns an update feed's JSON into a FeedRelease and picks the download for the running platform.
 * read_feed validates the version (from `version`, else `name`), the optional notes and a
 * publication time normalized by normalize_rfc3339. It then takes either a per-platform table or a
 * single top-level url and signature. update_targets, running_os and running_arch build the
 * ordered target names that choose_download matches against that table; without a table, it uses
 * the top-level pair.
 */
#include "updater/feed.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrune::updater {
namespace {

using Json = nlohmann::json;

// The text under `key`: none when absent or null, a failure when not a text.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     std::string_view key) {
  // A null value counts as absent, so `"notes": null` and a missing key read the same.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  return std::optional<std::string>{it->get<std::string>()};
}

bool parse_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  // Bounds are checked first, so callers may probe past the end of a short text and simply get
  // false.
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Gregorian rule: a year divisible by 100 but not by 400 has a 28-day February. The month must be
// 1 to 12, which the caller checks first.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::expected<std::string, std::string> normalize_rfc3339(std::string_view s) {
  auto fail = [&]() -> std::expected<std::string, std::string> {
    return std::unexpected(fmt::format("`{}` is not an RFC 3339 date and time", s));
  };
  int year, month, day, hour, minute, second;
  // The year is read before the length check because parse_digits checks its own bounds; once the
  // size is at least 19, every fixed position up to the seconds exists.
  if (!parse_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' ||
      !parse_digits(s, 5, 2, month) || s[7] != '-' || !parse_digits(s, 8, 2, day) ||
      (s[10] != 'T' && s[10] != 't') || !parse_digits(s, 11, 2, hour) || s[13] != ':' ||
      !parse_digits(s, 14, 2, minute) || s[16] != ':' || !parse_digits(s, 17, 2, second)) {
    return fail();
  }
  // Short-circuit order tests the month range before days_in_month is called, since its table
  // needs a valid month.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {  // 60: a leap second
    return fail();
  }
  std::size_t pos = 19;
  std::string fraction;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return fail();
    // At most nine fraction digits are kept and trailing zeros are dropped: .500 becomes .5, and
    // .000 disappears along with its dot in the output.
    fraction = std::string(s.substr(start, std::min<std::size_t>(pos - start, 9)));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  // A zone is required; text that ends right after the seconds or the fraction fails.
  if (pos >= s.size()) return fail();
  std::string offset;
  if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    offset = "Z";
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (pos + 6 != s.size() || !parse_digits(s, pos + 1, 2, oh) || s[pos + 3] != ':' ||
        !parse_digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return fail();
    }
    // Both +00:00 and -00:00 become Z, and a lowercase t or z is written in upper case, so these
    // spellings of the same zone give one text.
    offset = (oh == 0 && om == 0) ? "Z" : fmt::format("{}{:02}:{:02}", s[pos], oh, om);
  } else {
    return fail();
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{}", year, month, day, hour, minute,
                     second, fraction.empty() ? "" : ".", fraction, offset);
}

std::expected<FeedRelease, std::string> read_feed(const Json& feed) {
  if (!feed.is_object()) return std::unexpected("the update feed is not a JSON object");
  FeedRelease release;
  release.raw = feed;

  // `name` is used only when `version` is absent; a `version` of the wrong type fails instead of
  // falling back.
  const Json* version = nullptr;
  if (auto it = feed.find("version"); it != feed.end()) {
    version = &*it;
  } else if (auto alt = feed.find("name"); alt != feed.end()) {
    version = &*alt;
  }
  if (version == nullptr) return std::unexpected("missing field `version`");
  if (!version->is_string()) return std::unexpected("`version` is not a string");
  auto parsed = parse_feed_version(version->get<std::string>());
  if (!parsed) return std::unexpected(parsed.error());
  release.version = *parsed;

  auto notes = optional_text(feed, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = *notes;

  auto date = optional_text(feed, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    auto normal = normalize_rfc3339(**date);
    if (!normal) return std::unexpected(normal.error());
    release.pub_date = *normal;
  }

  // With a platforms object, the top-level url and signature are ignored; a null platforms counts
  // as absent.
  if (auto it = feed.find("platforms"); it != feed.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("`platforms` is not an object");
    std::vector<std::pair<std::string, FeedDownload>> targets;
    for (const auto& [target, entry] : it->items()) {
      if (!entry.is_object()) {
        return std::unexpected(fmt::format("platform `{}` is not an object", target));
      }
      auto url = optional_text(entry, "url");
      if (!url) return std::unexpected(fmt::format("platform `{}`: {}", target, url.error()));
      auto signature = optional_text(entry, "signature");
      if (!signature) {
        return std::unexpected(fmt::format("platform `{}`: {}", target, signature.error()));
      }
      // An entry missing its url or signature is skipped silently, while one of the wrong type
      // fails the whole feed.
      if (*url && *signature) targets.emplace_back(target, FeedDownload{**url, **signature});
    }
    release.platforms = std::move(targets);
  } else {
    auto url = optional_text(feed, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = optional_text(feed, "signature");
    if (!signature) return std::unexpected(signature.error());
    release.url = *url;
    release.signature = *signature;
  }
  return release;
}

std::vector<std::string> update_targets(std::string_view os, std::string_view arch) {
  // The `-app` variant comes first, so choose_download prefers it: linux and x86_64 give
  // linux-x86_64-app, then linux-x86_64.
  return {fmt::format("{}-{}-app", os, arch), fmt::format("{}-{}", os, arch)};
}

// Chosen at compile time from predefined macros; other systems yield "unknown".
std::string_view running_os() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

// The same holds for the processor; only 64-bit RISC-V is named, and other widths fall to
// "unknown".
std::string_view running_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::expected<FeedDownload, std::string> choose_download(const FeedRelease& release,
                                                         const std::vector<std::string>& targets) {
  // Targets are tried in the caller's order, and for each one the table is searched in its stored
  // order, so the first target that has an entry wins over any later ones.
  if (release.platforms) {
    for (const std::string& target : targets) {
      for (const auto& [name, download] : *release.platforms) {
        if (name == target) return download;
      }
    }
    std::vector<std::string> quoted;
    for (const std::string& t : targets) quoted.push_back(fmt::format("\"{}\"", t));
    return std::unexpected(fmt::format(
        "None of the fallback platforms `[{}]` were found in the response `platforms` object",
        fmt::join(quoted, ", ")));
  }
  // Without a table, both top-level fields must be present.
  if (!release.url) return std::unexpected("the `url` field was not set on the updater response");
  if (!release.signature) {
    return std::unexpected("the `signature` field was not set on the updater response");
  }
  return FeedDownload{*release.url, *release.signature};
}

}  // namespace kestrune::updater
