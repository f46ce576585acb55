// Test support for the command layer: a recording channel, a call that waits for its
// answer, temporary folders and a small catalogue.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "engine/scanner.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kestrune::commands::testing {

using kestrune::testing::TempDir;

// Stores every text it is sent, under a mutex because workers may send while the test reads; send
// returns the constructor's flag, so a test can make the channel refuse messages and still see
// them.
class RecordingChannel : public Channel {
 public:
  explicit RecordingChannel(bool accept = true) : accept_(accept) {}
  bool send(std::string json_text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(json_text));
    return accept_;
  }
  // Parses a fresh copy of each stored text on every call; a text that is not JSON makes the parse
  // throw.
  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> parsed;
    for (const auto& text : messages_) parsed.push_back(nlohmann::json::parse(text));
    return parsed;
  }
  // Reads the "type" field of each message; at() throws if a message has none.
  std::vector<std::string> types() const {
    std::vector<std::string> names;
    for (const auto& m : messages()) names.push_back(m.at("type").get<std::string>());
    return names;
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  bool accept_;
};

using kestrune::testing::read_file;
using kestrune::testing::write_file;

// A dispatcher over one state with a channel table; `call` waits for the answer.
class Harness {
 public:
  // An empty platform_name is replaced with the running platform's name, so commands see the real
  // platform unless a test sets another.
  explicit Harness(Environment env = {}) : state_(std::make_shared<AppState>()) {
    if (env.platform_name.empty()) env.platform_name = std::string(engine::running_platform_name());
    dispatcher_ = std::make_unique<Dispatcher>(state_, std::move(env));
  }

  // A new channel, and the argument value that names it.
  std::pair<std::shared_ptr<RecordingChannel>, nlohmann::json> channel(bool accept = true) {
    // Ids start at 1 and only grow, so an id such as 999 is unknown unless that many channels were
    // made; the returned {"__channel__": id} object is what a command's argument carries.
    std::lock_guard lock(mutex_);
    auto channel = std::make_shared<RecordingChannel>(accept);
    const std::uint64_t id = next_id_++;
    channels_[id] = channel;
    return {channel, nlohmann::json{{"__channel__", id}}};
  }

  // The resolver looks ids up in channels_ under the mutex and gives nullptr for an unknown id.
  // The answer callback fulfils a promise, and the call waits up to 120 seconds for it; if nothing
  // arrives in time, the test fails and the call returns the error "timeout".
  Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    dispatcher_->invoke(
        name, args,
        [this](std::uint64_t id) -> std::shared_ptr<Channel> {
          std::lock_guard lock(mutex_);
          auto it = channels_.find(id);
          return it == channels_.end() ? nullptr : it->second;
        },
        [&answer](Answer a) { answer.set_value(std::move(a)); });
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << name;
      return std::unexpected(std::string("timeout"));
    }
    return future.get();
  }

  // The answer's JSON value; a failure fails the test.
  nlohmann::json ok(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    // On a failed answer this reports the error and returns null, so the test goes on instead of
    // throwing.
    auto answer = call(name, args);
    if (!answer) {
      ADD_FAILURE() << name << " failed: " << answer.error();
      return nullptr;
    }
    return nlohmann::json::parse(*answer);
  }
  // The mirror of ok: a success is reported as a failure and gives an empty text.
  std::string err(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = call(name, args);
    if (answer) {
      ADD_FAILURE() << name << " succeeded: " << *answer;
      return {};
    }
    return answer.error();
  }

  AppState& state() { return *state_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  // Shared with the dispatcher, so tests can change or poison its locks directly.
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex mutex_;
  // Keeps every channel alive for the harness's lifetime, so a command can still send after the
  // test has dropped its copy.
  std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels_;
  std::uint64_t next_id_ = 1;
};

// A catalogue in `dir`/rules/cache_rules.yaml; returns `dir` as the resource directory.
inline std::filesystem::path write_rules(const std::filesystem::path& dir,
                                         const std::string& yaml) {
  // write_file is given the nested path; the returned folder is what Environment::resource_dir
  // expects.
  write_file(dir / "rules" / "cache_rules.yaml", yaml);
  return dir;
}

// The answer of a clean that removed nothing.
inline const nlohmann::json kEmptyResult =
    nlohmann::json::parse(R"({"removed":[],"failed":[],"bytesFreed":0})");

// Every other Environment field keeps its default.
inline Environment with_resources(std::filesystem::path resource_dir) {
  Environment env;
  env.resource_dir = std::move(resource_dir);
  return env;
}

}  // namespace kestrune::commands::testing
