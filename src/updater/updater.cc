/*
 * Builds an updater from checked settings and finds a newer version by trying each feed endpoint
 * in order. An installation runs in a fixed sequence: resolve the bundle, confirm it may be
 * replaced, download the archive into a size-limited file, map it, verify its minisign signature,
 * then unpack it. Installations of one updater and of its copies share one Installs object. That
 * object lets only one installation run at a time and, after a success, refuses later ones.
 */
#include "updater/updater.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"
#include "updater/bundle_manifest.h"
#include "updater/http_client.h"
#include "updater/installer.h"
#include "updater/minisign.h"

namespace kestrune::updater {
namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // The length test refuses a URL that is only the scheme; the prefix itself is matched by
  // base::starts_with_nocase.
  return url.size() > kScheme.size() && base::starts_with_nocase(url, kScheme);
}

}  // namespace

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings) {
  // An empty endpoint list passes here, and check then fails with "no update endpoint is
  // configured".
  for (const std::string& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) {
      return std::unexpected(
          "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  auto current = parse_semver(settings.current_version);
  if (!current) return std::unexpected(current.error());
  // Failing to find the running program's bundle does not stop creation. The error is kept and
  // returned by bundle(), so only installation and leftover removal depend on it.
  auto bundle = settings.bundle.empty()
                    ? running_bundle_path()
                    : std::expected<std::filesystem::path, std::string>(settings.bundle);
  return Updater(std::move(settings), std::move(*current), std::move(bundle));
}

std::string Updater::user_agent() const {
  return fmt::format("kestrune-updater/{}", current_.to_string());
}

std::expected<std::optional<PendingUpdate>, std::string> Updater::check() const {
  std::optional<FeedRelease> release;
  nlohmann::ordered_json raw;
  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : settings_.endpoints) {
    auto response = http_get(HttpRequest{endpoint, "application/json", user_agent(),
                                         settings_.ca_file, settings_.stall_time},
                             settings_.limits.feed_bytes);
    // A transport error, a non-2xx status or an unreadable feed is logged and remembered, and the
    // next endpoint is tried. The last such error is returned when none succeeds.
    if (!response) {
      base::log::error(kLogTarget, "failed to check for updates: {}", response.error());
      last_error = response.error();
      continue;
    }
    // A 204 ends the search at once with no update, without asking the remaining endpoints.
    if (response->status == 204) {
      base::log::write(base::log::Level::Debug, kLogTarget,
                       "update endpoint returned 204 No Content");
      return std::optional<PendingUpdate>{};
    }
    if (response->status < 200 || response->status > 299) {
      base::log::error(kLogTarget, "update endpoint did not respond with a successful status code");
      last_error = fmt::format("update endpoint did not respond with a successful status code: {}",
                               response->status);
      continue;
    }
    auto feed = nlohmann::json::parse(response->body, nullptr, false);
    auto read = feed.is_discarded() ? std::expected<FeedRelease, std::string>(
                                          std::unexpected("the response is not valid JSON"))
                                    : read_feed(feed);
    if (!read) {
      base::log::error(kLogTarget, "failed to deserialize update response: {}", read.error());
      last_error = read.error();
      continue;
    }
    release = std::move(*read);
    // The body is parsed a second time as ordered_json so that raw_json keeps the feed's member
    // order; read_feed takes the plain json parse.
    raw = nlohmann::ordered_json::parse(response->body, nullptr, false);
    break;
  }
  if (!release) return std::unexpected(last_error);

  // The platform's download is chosen before the version test, so a feed without an entry for
  // these targets fails even when it offers nothing newer.
  auto download = choose_download(*release, update_targets(settings_.os, settings_.arch));
  if (!download) return std::unexpected(download.error());
  // Only a strictly greater version is offered. With 1.2.0 running, a feed at 1.2.0 or 1.2.0-rc.1
  // gives none, and a feed at 1.2.1 gives an update.
  if (!(release->version > current_)) return std::optional<PendingUpdate>{};
  return std::optional<PendingUpdate>{PendingUpdate{current_, release->version, release->pub_date,
                                                    release->notes, std::move(raw),
                                                    std::move(*download)}};
}

std::expected<ArchiveFile, std::string> Updater::download(const PendingUpdate& update,
                                                          const DownloadProgress& progress) const {
  std::error_code ec;
  std::filesystem::path dir = settings_.download_dir;
  if (dir.empty()) dir = std::filesystem::temp_directory_path(ec);
  if (ec)
    return std::unexpected(fmt::format("failed to find the temporary folder: {}", ec.message()));
  auto file = ArchiveFile::create(dir, settings_.limits.archive_bytes);
  if (!file) return std::unexpected(file.error());

  std::optional<std::string> refused;
  HttpSink sink;
  // Returning false refuses the response. Only a refusal by the file, through expect or append,
  // records its reason in refused.
  sink.on_headers = [&](long status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) return false;
    if (auto ok = file->expect(length); !ok) {
      refused = ok.error();
      return false;
    }
    if (progress.started) progress.started(length);
    return true;
  };
  sink.on_piece = [&](std::string_view piece) {
    if (auto ok = file->append(piece); !ok) {
      refused = ok.error();
      return false;
    }
    if (progress.piece) progress.piece(piece.size());
    return true;
  };
  auto status = http_get(HttpRequest{update.download.url, "application/octet-stream", user_agent(),
                                     settings_.ca_file, settings_.stall_time},
                         sink);
  if (!status) return std::unexpected(status.error());
  // A failed status is reported with its number; after that, refused supplies the file's reason
  // when the file stopped the transfer.
  if (*status < 200 || *status > 299) {
    return std::unexpected(fmt::format("Download request failed with status: {}", *status));
  }
  if (refused) return std::unexpected(*refused);
  // finished fires only after the whole archive has arrived without any refusal.
  if (progress.finished) progress.finished();
  return std::move(*file);
}

void Updater::remove_leftovers() const {
  // Nothing is removed when the bundle path could not be resolved.
  if (!bundle_) return;
  remove_install_leftovers(*bundle_);
}

std::expected<void, std::string> Updater::install(const PendingUpdate& update,
                                                  std::span<const std::uint8_t> archive) const {
  // The signature is checked before the bundle or the elevation is touched, so a bad archive never
  // reaches install_archive.
  if (auto verified = verify_base64(settings_.pubkey, update.download.signature, archive);
      !verified) {
    return std::unexpected(verified.error());
  }
  auto target = bundle();
  if (!target) return std::unexpected(target.error());
  auto elevation = settings_.elevation ? settings_.elevation : platform::make_system_elevation();
  return install_archive(archive, InstallTarget{*target, update.version, std::move(elevation),
                                                settings_.limits.unpacked_bytes});
}

std::expected<void, std::string> Updater::download_and_install(
    const PendingUpdate& update, const DownloadProgress& progress) const {
  auto installed = install_once(update, progress);
  if (!installed)
    base::log::error(kLogTarget, "failed to install the update: {}", installed.error());
  return installed;
}

std::expected<void, std::string> Updater::install_once(const PendingUpdate& update,
                                                       const DownloadProgress& progress) const {
  // try_to_lock makes a concurrent call fail at once instead of waiting, and the lock is held
  // until this call returns.
  std::unique_lock running(installs_->running, std::try_to_lock);
  if (!running.owns_lock()) return std::unexpected("an update is already being installed");
  auto pending_restart = [&]() -> std::optional<std::string> {
    std::lock_guard guard(installs_->guard);
    if (!installs_->installed) return std::nullopt;
    return fmt::format(
        "Kestrune {} is already installed and starts with the next restart; restart Kestrune "
        "before installing another update",
        installs_->installed->to_string());
  };
  // Once an installation has succeeded, every later call fails here before touching the network.
  if (auto pending = pending_restart()) return std::unexpected(*pending);
  auto run = [&]() -> std::expected<void, std::string> {
    auto target = bundle();
    if (!target) return std::unexpected(target.error());
    // This is checked before the download, so an archive is never fetched for a bundle that cannot
    // be replaced.
    if (auto ours = check_installed_bundle(*target); !ours) return ours;
    auto file = download(update, progress);
    if (!file) return std::unexpected(file.error());
    auto archive = file->map();
    if (!archive) return std::unexpected(archive.error());
    return install(update, *archive);
  };
  auto installed = run();
  // Recording the version under guard makes pending_restart refuse later installations.
  if (installed) {
    std::lock_guard guard(installs_->guard);
    installs_->installed = update.version;
  }
  return installed;
}

}  // namespace kestrune::updater
