// "plugin:dialog|open": the GTK file chooser, for folders or files, one or several. Every
// picked path enters the file-system scope.
#pragma once

#include <functional>

#include "shell/plugin.h"
#include "shell/plugins/picked_paths.h"

typedef struct _GtkWindow GtkWindow;

namespace kestrune::shell {

class DialogPlugin : public Plugin {
 public:
  using Parent = std::function<GtkWindow*()>;
  explicit DialogPlugin(Parent parent);
  std::string_view name() const override { return "dialog"; }
  std::expected<void, std::string> setup(PluginHost& host) override;
  bool has_command(std::string_view command) const override { return command == "open"; }
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;

 private:
  Parent parent_;
  PluginHost* host_ = nullptr;
};

}  // namespace kestrune::shell
