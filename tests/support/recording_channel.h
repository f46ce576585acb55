// A progress channel that keeps every message it is sent, parsed, for tests to read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call/call.h"

namespace kestrune::testing {

class RecordingChannel : public call::Channel {
 public:
  bool send(std::string text) override {
    std::lock_guard lock(mutex);
    messages.push_back(nlohmann::json::parse(text));
    return true;
  }
  std::mutex mutex;
  std::vector<nlohmann::json> messages;
};

}  // namespace kestrune::testing
