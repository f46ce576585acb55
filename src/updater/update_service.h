// The updater's two page commands in their JSON form: the check answers the update's
// metadata (or null) and holds the update under a handle; the installation takes that
// handle and reports its download on a channel.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "call/call.h"
#include "updater/updater.h"

namespace kestrune::updater {

class UpdateService {
 public:
  explicit UpdateService(Updater updater) : updater_(std::move(updater)) {}

  // {"rid", "currentVersion", "version", "date", "body", "rawJson"}, or null.
  std::expected<nlohmann::ordered_json, std::string> check();

  // Downloads, verifies and installs the update held under `rid`, sending
  // {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress",
  // "data":{"chunkLength":n}} and {"event":"Finished"} on `channel` (may be null).
  std::expected<void, std::string> download_and_install(std::uint64_t rid, call::Channel* channel);

  const Updater& updater() const { return updater_; }

 private:
  Updater updater_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, PendingUpdate> held_;
};

}  // namespace kestrune::updater
