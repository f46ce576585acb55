/*
 * Exposes the updater to the page as the commands "check" and "download_and_install". start builds
 * an Updater from the stored settings, calls remove_leftovers on it and wraps it in a shared
 * UpdateService. invoke hands each call to a detached thread that holds its own copy of that
 * shared pointer, and `done` is called from that thread.
 */
#include "shell/plugins/updater_plugin.h"

#include <thread>

#include "call/channel_arg.h"
#include "shell/plugin_args.h"

namespace kestrune::shell {

std::expected<void, std::string> UpdaterPlugin::setup(PluginHost&) { return start(); }

std::expected<void, std::string> UpdaterPlugin::start() {
  auto updater = updater::Updater::create(settings_);
  if (!updater) return std::unexpected(updater.error());
  updater->remove_leftovers();
  service_ = std::make_shared<updater::UpdateService>(std::move(*updater));
  return {};
}

bool UpdaterPlugin::has_command(std::string_view command) const {
  return command == "check" || command == "download_and_install";
}

void UpdaterPlugin::invoke(std::string_view command, const nlohmann::json& args,
                           const CallContext& call, shell::Completion done) {
  // Before start has succeeded there is no service, so the call is answered with an error instead.
  if (!service_) {
    done(std::unexpected("the updater is not set up"));
    return;
  }
  if (command == "check") {
    std::thread([service = service_, done = std::move(done)] {
      auto answer = service->check();
      if (!answer) {
        done(std::unexpected(answer.error()));
        return;
      }
      // The answer is sent as the text of its JSON.
      done(answer->dump());
    }).detach();
    return;
  }

  // Every command other than "check" arrives here; has_command admits only "download_and_install".
  auto rid = shell::read_arg<std::uint64_t>(args, "download_and_install", "rid");
  if (!rid) {
    done(std::unexpected(rid.error()));
    return;
  }
  // The page always passes one; the download runs without when it is absent or unknown.
  std::shared_ptr<call::Channel> channel;
  // A channel is only looked up when the argument exists and the call offers a channel lookup;
  // otherwise a null channel is passed on.
  if (auto on_event = args.find("onEvent"); on_event != args.end() && call.channels) {
    if (auto id = call::channel_id(*on_event)) channel = call.channels(*id);
  }
  std::thread([service = service_, rid = *rid, channel, done = std::move(done)] {
    auto installed = service->download_and_install(rid, channel.get());
    if (!installed) {
      done(std::unexpected(installed.error()));
      return;
    }
    // Success answers with the JSON text "null".
    done(std::string("null"));
  }).detach();
}

}  // namespace kestrune::shell
