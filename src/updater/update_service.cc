/*
 * Exposes the updater's check and installation as calls that answer JSON. Each offered update is
 * kept in a map under a numeric handle so that a later installation call can name it. The handle
 * counter and the map share one mutex.
 */
#include "updater/update_service.h"

#include <fmt/format.h>

namespace kestrune::updater {

std::expected<nlohmann::ordered_json, std::string> UpdateService::check() {
  auto update = updater_.check();
  if (!update) return std::unexpected(update.error());
  if (!*update) return nlohmann::ordered_json(nullptr);

  const PendingUpdate& pending = **update;
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  std::uint64_t rid = 0;
  {
    // Handles start at 1, and each check that finds an update takes a new one under the lock, so
    // concurrent checks never share a handle.
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
    held_.emplace(rid, pending);
  }
  answer["rid"] = rid;
  answer["currentVersion"] = pending.current_version.to_string();
  answer["version"] = pending.version.to_string();
  answer["date"] = pending.date ? nlohmann::ordered_json(*pending.date) : nullptr;
  answer["body"] = pending.body ? nlohmann::ordered_json(*pending.body) : nullptr;
  answer["rawJson"] = pending.raw_json;
  return answer;
}

std::expected<void, std::string> UpdateService::download_and_install(std::uint64_t rid,
                                                                     call::Channel* channel) {
  std::optional<PendingUpdate> update;
  {
    std::lock_guard lock(mutex_);
    // The update is copied out so that the lock is released before the long download, and other
    // calls are not blocked by it.
    if (auto it = held_.find(rid); it != held_.end()) update = it->second;
  }
  if (!update) return std::unexpected(fmt::format("resource id {} is invalid", rid));

  // A null channel drops the progress messages; the installation still runs.
  auto send = [channel](const nlohmann::json& message) {
    if (channel != nullptr) channel->send(message.dump());
  };
  DownloadProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) {
    send({{"event", "Started"},
          {"data",
           {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
  };
  progress.piece = [&](std::size_t length) {
    send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  progress.finished = [&]() { send({{"event", "Finished"}}); };
  return updater_.download_and_install(*update, progress);
}

}  // namespace kestrune::updater
