// Reading the update feed: the JSON object that names the newest release, and the choice
// of its download for the running platform.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/semver.h"

namespace kestrune::updater {

struct FeedDownload {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct FeedRelease {
  SemVer version;                       // "version" (or "name"), leading "v" ignored
  std::optional<std::string> notes;     // "notes"
  std::optional<std::string> pub_date;  // "pub_date", written again in RFC 3339 form
  // "platforms": every target that names both a "url" and a "signature", in feed order.
  std::optional<std::vector<std::pair<std::string, FeedDownload>>> platforms;
  std::optional<std::string> url;        // top-level "url"
  std::optional<std::string> signature;  // top-level "signature"
  nlohmann::json raw;                    // the whole feed object as received
};

// Reads a feed object; the failure text says which member is wrong.
std::expected<FeedRelease, std::string> read_feed(const nlohmann::json& feed);

// The targets tried in order: "{os}-{arch}-app", then "{os}-{arch}".
std::vector<std::string> update_targets(std::string_view os, std::string_view arch);

// The running platform's names: "linux" or "darwin", and "x86_64", "aarch64", ...
std::string_view running_os();
std::string_view running_arch();

// The download of the first target the feed holds, or the top-level "url" and "signature".
std::expected<FeedDownload, std::string> choose_download(const FeedRelease& release,
                                                         const std::vector<std::string>& targets);

// Parses an RFC 3339 date and time and writes it again in its canonical form
// ("T" and "Z" in capitals, a zero offset as "Z", trailing zeros of the fraction dropped).
std::expected<std::string, std::string> normalize_rfc3339(std::string_view text);

}  // namespace kestrune::updater
