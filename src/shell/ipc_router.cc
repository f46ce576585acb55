/*
 * Routes each call to the backend or to a plugin and turns every refusal, miss or thrown exception
 * into a failure answer. Names without the "plugin:" prefix go to the backend, and only for a
 * local-origin caller. Prefixed names must pass the grant, split into plugin and command, and be
 * found in the registry. Every outcome passes through one wrapper of done that posts to the main
 * thread.
 */
#include "shell/ipc_router.h"

#include <atomic>

#include <fmt/format.h>

namespace kestrune::shell {

IpcRouter::IpcRouter(std::shared_ptr<CommandBackend> backend, PluginRegistry& plugins,
                     const PermissionGrant& grant, MainThreadPoster post)
    : backend_(std::move(backend)), plugins_(plugins), grant_(grant), post_(std::move(post)) {}

void IpcRouter::handle(std::string_view name, const nlohmann::json& args, const Caller& caller,
                       ChannelResolver channels, Completion done) {
  // Whatever thread answers, the page hears it on the main thread, and only once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The shared flag lets only the first answer through, so an exception thrown after a handler has
  // already answered cannot answer a second time; every answer, even one made on the main thread,
  // goes through post.
  Completion on_main = [post = post_, done = std::move(done), answered](Answer answer) {
    if (answered->exchange(true)) return;
    post([done, answer = std::move(answer)]() mutable { done(std::move(answer)); });
  };

  if (!name.starts_with(kPluginPrefix)) {
    // The application's own commands are not in the grant, but only the local page may
    // call them at all.
    if (!caller.local_origin) {
      on_main(std::unexpected(fmt::format("Command {} not allowed by ACL", name)));
      return;
    }
    if (!backend_) {
      on_main(std::unexpected(fmt::format("Command {} not found", name)));
      return;
    }
    try {
      // on_main is passed by copy, so a backend may keep it and answer later from a worker thread.
      backend_->invoke(name, args, std::move(channels), on_main);
    } catch (const std::exception& e) {
      on_main(std::unexpected(fmt::format("Command {} failed: {}", name, e.what())));
    }
    return;
  }

  // The grant is checked before the name is parsed, so a name the grant does not hold gets the ACL
  // text even when no such plugin exists.
  if (!grant_.allows(name, caller)) {
    on_main(std::unexpected(fmt::format("Command {} not allowed by ACL", name)));
    return;
  }
  auto key = parse_command_key(name);
  // key is empty when the name has no "|"; that case answers "not found" like an unknown plugin.
  Plugin* plugin = key ? plugins_.find(key->plugin) : nullptr;
  if (!plugin || !plugin->has_command(key->command)) {
    on_main(std::unexpected(fmt::format("Command {} not found", name)));
    return;
  }
  try {
    plugin->invoke(key->command, args, CallContext{std::move(channels), caller.window_label},
                   on_main);
  } catch (const std::exception& e) {
    on_main(std::unexpected(fmt::format("Command {} failed: {}", name, e.what())));
  }
}

}  // namespace kestrune::shell
