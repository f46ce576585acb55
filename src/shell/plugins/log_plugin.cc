/*
 * Writes a log record from the page through base::log. invoke reads level, message and an optional
 * location, maps the page's level number and answers null. setup only runs the logger installer
 * passed to the constructor and returns its result.
 */
#include "shell/plugins/log_plugin.h"

#include "base/log.h"
#include "shell/plugin_args.h"

namespace kestrune::shell {

namespace {

// The page's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
std::optional<base::log::Level> level_from_page(int level) {
  switch (level) {
    case 1:
      return base::log::Level::Trace;
    case 2:
      return base::log::Level::Debug;
    case 3:
      return base::log::Level::Info;
    case 4:
      return base::log::Level::Warn;
    case 5:
      return base::log::Level::Error;
    // Any other number, such as 0 or 6, is refused by invoke as an unknown level.
    default:
      return std::nullopt;
  }
}

}  // namespace

LogPlugin::LogPlugin(Setup install_logger) : install_logger_(std::move(install_logger)) {}

std::expected<void, std::string> LogPlugin::setup(PluginHost&) {
  // A failing installer fails this setup, which stops the registry's setup_all.
  if (install_logger_) return install_logger_();
  return {};
}

void LogPlugin::invoke(std::string_view command, const nlohmann::json& args, const CallContext&,
                       Completion done) {
  auto level = read_arg<int>(args, command, "level");
  if (!level) return done(std::unexpected(level.error()));
  auto message = read_arg<std::string>(args, command, "message");
  if (!message) return done(std::unexpected(message.error()));
  auto location = read_optional_arg<std::string>(args, command, "location");
  if (!location) return done(std::unexpected(location.error()));
  auto mapped = level_from_page(*level);
  if (!mapped) {
    return done(
        std::unexpected(invalid_args("level", command, fmt::format("unknown level {}", *level))));
  }
  // Records with no location are attributed to "webview".
  base::log::write(*mapped, location->value_or("webview"), *message);
  done(std::string("null"));
}

}  // namespace kestrune::shell
