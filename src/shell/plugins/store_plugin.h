// "plugin:store|...": the key-value store files of the page (settings.json).
#pragma once

#include <chrono>

#include "shell/plugin.h"
#include "shell/store.h"

namespace kestrune::shell {

class StorePlugin : public Plugin {
 public:
  explicit StorePlugin(StoreCollection::DataDir data_dir,
                       std::chrono::milliseconds autosave_delay = std::chrono::milliseconds(100));
  std::string_view name() const override { return "store"; }
  std::expected<void, std::string> setup(PluginHost& host) override;
  bool has_command(std::string_view command) const override;
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;
  // Every open store is written once more; failures are ignored.
  void on_exit() override;

  StoreCollection& stores() { return stores_; }

 private:
  Answer run(std::string_view command, const nlohmann::json& args);
  StoreCollection stores_;
  PluginHost* host_ = nullptr;
};

}  // namespace kestrune::shell
