// "plugin:clipboard-manager|write_text": puts a text on the system clipboard.
#pragma once

#include "shell/plugin.h"

namespace kestrune::shell {

class ClipboardPlugin : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  bool has_command(std::string_view command) const override { return command == "write_text"; }
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;
};

}  // namespace kestrune::shell
