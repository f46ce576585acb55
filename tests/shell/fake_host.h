// A plugin host without a window: main-thread tasks queue until drained, events are kept.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugin.h"

namespace kestrune::shell::testing {

class FakeHost : public PluginHost {
 public:
  FakeHost() : grant_(PermissionGrant::application()) {}
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void run_exit_hooks() override { ++exit_hook_runs; }
  const PermissionGrant& grant() const override { return grant_; }
  FsScope& fs_scope() override { return scope_; }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  int exit_hook_runs = 0;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  PermissionGrant grant_;
  FsScope scope_;
};

// Calls a plugin command and returns its answer (the command must answer at once).
inline Answer call(Plugin& plugin, std::string_view command, const nlohmann::json& args) {
  std::optional<Answer> answer;
  plugin.invoke(command, args, CallContext{{}, "main"}, [&](Answer a) { answer = std::move(a); });
  return answer ? *answer : Answer(std::unexpected("no answer"));
}

}  // namespace kestrune::shell::testing
