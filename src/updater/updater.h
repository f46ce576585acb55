// The updater: asks the configured feed for a newer version, downloads the archive it
// names, verifies it against the configured public key and installs it over the running
// bundle.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/elevation.h"
#include "updater/archive_file.h"
#include "updater/feed.h"
#include "updater/http_client.h"
#include "updater/semver.h"

namespace kestrune::updater {

inline constexpr std::string_view kLogTarget = "kestrune::updater";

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
  // The administrator route when the account may not replace the bundle; empty: the
  // system's password prompt.
  std::shared_ptr<platform::Elevation> elevation;
  UpdateLimits limits;
  std::chrono::seconds stall_time = kStallTime;  // see kStallBytesPerSecond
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
  // logged. One installation at a time: a call while another runs fails with "an update is
  // already being installed"; once one has succeeded, every later call fails with a text
  // that says a restart is pending.
  std::expected<void, std::string> download_and_install(const PendingUpdate& update,
                                                        const DownloadProgress& progress) const;

  // The bundle an installation replaces: the configured one or the running program's,
  // fixed when the updater is made (the running program's path names the old bundle's
  // backup once an update has replaced it).
  std::expected<std::filesystem::path, std::string> bundle() const { return bundle_; }

  // Removes the updater's own folders that an interrupted installation left beside the
  // bundle (only those carrying its marker, and none another installation still uses).
  void remove_leftovers() const;

  const UpdaterSettings& settings() const { return settings_; }
  const SemVer& current_version() const { return current_; }

 private:
  // What the installations of one updater share.
  struct Installs {
    std::mutex running;
    std::mutex guard;                 // guards `installed`
    std::optional<SemVer> installed;  // the version an installation of this run put in place
  };

  Updater(UpdaterSettings settings, SemVer current,
          std::expected<std::filesystem::path, std::string> bundle)
      : settings_(std::move(settings)),
        current_(std::move(current)),
        bundle_(std::move(bundle)),
        installs_(std::make_shared<Installs>()) {}

  std::string user_agent() const;
  std::expected<void, std::string> install_once(const PendingUpdate& update,
                                                const DownloadProgress& progress) const;

  UpdaterSettings settings_;
  SemVer current_;
  std::expected<std::filesystem::path, std::string> bundle_;
  std::shared_ptr<Installs> installs_;
};

}  // namespace kestrune::updater
