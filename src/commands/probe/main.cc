// kestrune-probe: drives the command layer without a window. Reads one JSON object per
// line on standard input, {"cmd": ..., "args": {...}}, where a progress channel is
// written {"channel": true}; runs each call against one shared state (a long call is
// awaited before the next line is read) and prints one JSON line per channel message,
// {"channel": n, "message": ...}, and per answer, {"ok": ...} or {"err": "..."}.
//
// Usage: kestrune-probe [--direct] <resource directory>
//   --direct  run kestrune-helper as the current user instead of asking for
//             administrator rights
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "engine/scanner.h"
#include "platform/dirs.h"
#include "platform/elevation.h"
#include "platform/process_start.h"

namespace {

using kestrune::call::Answer;
using kestrune::call::Channel;
using nlohmann::json;

std::mutex output_mutex;

void print_text(const std::string& text) {
  std::lock_guard lock(output_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_line(const json& value) {
  print_text(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A JSON text the command layer wrote, kept as written (member order included).
std::string embedded(const std::string& json_text) {
  return json::accept(json_text)
             ? json_text
             : json(json_text).dump(-1, ' ', false, json::error_handler_t::replace);
}

class PrintingChannel final : public Channel {
 public:
  explicit PrintingChannel(std::uint64_t id) : id_(id) {}
  bool send(std::string json_text) override {
    print_text("{\"channel\":" + std::to_string(id_) + ",\"message\":" + embedded(json_text) + "}");
    return true;
  }

 private:
  std::uint64_t id_;
};

// Replaces every {"channel": true} by a channel argument with a new id.
void bind_channels(json& value, std::map<std::uint64_t, std::shared_ptr<Channel>>& channels,
                   std::uint64_t& next_id) {
  if (value.is_object() && value.size() == 1 && value.contains("channel") &&
      value["channel"] == true) {
    const std::uint64_t id = next_id++;
    channels[id] = std::make_shared<PrintingChannel>(id);
    value = json{{"__channel__", id}};
    return;
  }
  if (value.is_structured()) {
    for (auto& element : value) bind_channels(element, channels, next_id);
  }
}

int usage() {
  std::fputs("usage: kestrune-probe [--direct] <resource directory>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor gets /dev/null.
  if (!kestrune::platform::prepare_process()) return 1;
  bool direct = false;
  std::string resource_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--direct") {
      direct = true;
    } else if (arg.starts_with("-") || !resource_dir.empty()) {
      return usage();
    } else {
      resource_dir = arg;
    }
  }
  if (resource_dir.empty()) return usage();

  kestrune::commands::Environment env;
  env.resource_dir = resource_dir;
  if (auto exe = kestrune::platform::executable_path()) {
    env.executable_dir = exe->parent_path();
  } else {
    env.executable_error = exe.error();
  }
  env.elevation = direct ? kestrune::platform::make_direct_elevation()
                         : kestrune::platform::make_system_elevation();
  env.platform_name = std::string(kestrune::engine::running_platform_name());
  kestrune::commands::Dispatcher dispatcher(std::make_shared<kestrune::commands::AppState>(),
                                            std::move(env));

  std::map<std::uint64_t, std::shared_ptr<Channel>> channels;
  std::uint64_t next_id = 1;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      print_line({{"err", "probe: expected {\"cmd\": name, \"args\": {...}}"}});
      continue;
    }
    json args = request.value("args", json::object());
    bind_channels(args, channels, next_id);
    std::promise<Answer> answer;
    auto future = answer.get_future();
    dispatcher.invoke(
        request["cmd"].get<std::string>(), args,
        [&channels](std::uint64_t id) -> std::shared_ptr<Channel> {
          auto it = channels.find(id);
          return it == channels.end() ? nullptr : it->second;
        },
        [&answer](Answer a) { answer.set_value(std::move(a)); });
    Answer result = future.get();
    if (result) {
      print_text("{\"ok\":" + embedded(*result) + "}");
    } else {
      print_line({{"err", result.error()}});
    }
  }
  return 0;
}
