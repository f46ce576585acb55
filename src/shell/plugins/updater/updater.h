// The updater: asks the configured feed for a newer version, downloads the archive it
// names, verifies it against the configured public key and installs it over the running
// bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/plugins/updater/admin_runner.h"
#include "shell/plugins/updater/archive_file.h"
#include "shell/plugins/updater/feed.h"
#include "shell/plugins/updater/semver.h"

namespace kestrune::updater {

inline constexpr std::string_view kLogTarget = "kestrune::shell::plugins::updater";

// Sizes the updater accepts. A feed is a few kilobytes; a bundle some tens of megabytes.
struct UpdateLimits {
  std::uint64_t feed_bytes = 1 << 20;
  std::uint64_t archive_bytes = std::uint64_t{512} << 20;
  std::uint64_t unpacked_bytes = std::uint64_t{2} << 30;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // feed URLs, tried in order; each must be HTTPS
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;         // the running version, "0.1.0"
  std::string ca_file;                 // trusted certificate authorities; empty: the system's
  std::string os{running_os()};        // target names "{os}-{arch}-app", "{os}-{arch}"
  std::string arch{running_arch()};
  std::filesystem::path bundle;  // the installed bundle; empty: the running program's
  AdminRunner admin;             // empty: the system's password prompt
  UpdateLimits limits;
  std::filesystem::path download_dir;  // where the archive is stored; empty: the temp folder
};

// An update the feed offers.
struct PendingUpdate {
  SemVer current_version;
  SemVer version;
  std::optional<std::string> date;  // RFC 3339
  std::optional<std::string> body;  // the release notes
  nlohmann::ordered_json raw_json;  // the feed object as received, members in their order
  FeedDownload download;
};

// What the download reports as it goes.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t piece_length)> piece;
  std::function<void()> finished;
};

class Updater {
 public:
  // Refuses an endpoint that is not HTTPS with "The configured updater endpoint must use a
  // secure protocol like `https`." and a running version that does not parse.
  static std::expected<Updater, std::string> create(UpdaterSettings settings);

  // Tries each endpoint in turn; none when the feed offers nothing newer.
  std::expected<std::optional<PendingUpdate>, std::string> check() const;

  // The archive of `update`, received piece by piece into a file of the temporary folder.
  std::expected<ArchiveFile, std::string> download(const PendingUpdate& update,
                                                   const DownloadProgress& progress) const;

  // Verifies `archive` against the update's signature and the configured key, then
  // installs it; nothing on disk changes when it does not verify.
  std::expected<void, std::string> install(const PendingUpdate& update,
                                           std::span<const std::uint8_t> archive) const;

  // Makes sure the bundle may be replaced before anything is downloaded; every failure is
  // logged.
  std::expected<void, std::string> download_and_install(const PendingUpdate& update,
                                                        const DownloadProgress& progress) const;

  // The bundle an installation replaces: the configured one or the running program's.
  std::expected<std::filesystem::path, std::string> bundle() const;

  const UpdaterSettings& settings() const { return settings_; }
  const SemVer& current_version() const { return current_; }

 private:
  Updater(UpdaterSettings settings, SemVer current)
      : settings_(std::move(settings)), current_(std::move(current)) {}

  std::string user_agent() const;

  UpdaterSettings settings_;
  SemVer current_;
};

}  // namespace kestrune::updater
