// A plugin slot whose implementation is not connected in this build: it takes its
// commands and answers each with one clear failure text.
#pragma once

#include <string>
#include <vector>

#include "shell/plugin.h"

namespace kestrune::shell {

class UnavailablePlugin : public Plugin {
 public:
  UnavailablePlugin(std::string name, std::vector<std::string> commands, std::string reason);
  std::string_view name() const override { return name_; }
  bool has_command(std::string_view command) const override;
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;

 private:
  std::string name_;
  std::vector<std::string> commands_;
  std::string reason_;
};

}  // namespace kestrune::shell
