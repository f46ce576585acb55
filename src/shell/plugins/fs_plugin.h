// "plugin:fs|stat": the status of a path inside the file-system scope (folders the user
// picked in the folder picker).
#pragma once

#include "shell/permission.h"
#include "shell/plugin.h"

namespace kestrune::shell {

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  std::expected<void, std::string> setup(PluginHost& host) override;
  bool has_command(std::string_view command) const override { return command == "stat"; }
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;

 private:
  FsScope* scope_ = nullptr;
};

// The status of `path` as the page reads it (isFile, isDirectory, size, ...): the status
// of `real`, its real path; isSymlink tells whether `path` itself is a link.
Answer stat_answer(const std::string& path, const std::filesystem::path& real);

}  // namespace kestrune::shell
