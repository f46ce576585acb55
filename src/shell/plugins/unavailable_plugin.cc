/*
 * Stands in for a plugin with a fixed name and command list: has_command accepts only the listed
 * names, and invoke answers each of them with the same reason_ failure.
 */
#include "shell/plugins/unavailable_plugin.h"

#include <algorithm>

namespace kestrune::shell {

UnavailablePlugin::UnavailablePlugin(std::string name, std::vector<std::string> commands,
                                     std::string reason)
    : name_(std::move(name)), commands_(std::move(commands)), reason_(std::move(reason)) {}

bool UnavailablePlugin::has_command(std::string_view command) const {
  return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
}

void UnavailablePlugin::invoke(std::string_view, const nlohmann::json&, const CallContext&,
                               Completion done) {
  done(std::unexpected(reason_));
}

}  // namespace kestrune::shell
