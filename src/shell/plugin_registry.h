// The plugins in registration order; set-up and exit hooks run in that order.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.h"

namespace kestrune::shell {

class PluginRegistry {
 public:
  void add(std::unique_ptr<Plugin> plugin);
  // The plugin named `name`, or null.
  Plugin* find(std::string_view name) const;
  // Sets every plugin up in order; the first failure stops and is returned.
  std::expected<void, std::string> setup_all(PluginHost& host);
  // Runs every exit hook once (later calls do nothing).
  void exit_all();
  std::vector<std::string_view> names() const;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  bool exited_ = false;
};

}  // namespace kestrune::shell
