/*
 * Keeps plugins in registration order. find returns the first plugin whose name matches, and
 * setup_all stops at the first plugin whose setup fails. exit_all runs every exit hook only on its
 * first call.
 */
#include "shell/plugin_registry.h"

namespace kestrune::shell {

void PluginRegistry::add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

Plugin* PluginRegistry::find(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

std::expected<void, std::string> PluginRegistry::setup_all(PluginHost& host) {
  for (const auto& p : plugins_) {
    // The failing plugin's error is returned as it is, and plugins after it are not set up.
    if (auto r = p->setup(host); !r) return r;
  }
  return {};
}

void PluginRegistry::exit_all() {
  // The flag keeps a restart's hook run and the later exit from calling on_exit twice.
  if (exited_) return;
  exited_ = true;
  for (const auto& p : plugins_) p->on_exit();
}

std::vector<std::string_view> PluginRegistry::names() const {
  std::vector<std::string_view> out;
  for (const auto& p : plugins_) out.push_back(p->name());
  return out;
}

}  // namespace kestrune::shell
