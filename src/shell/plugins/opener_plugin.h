// "plugin:opener|open_url" (addresses in the opener scope, handed to the system's default
// handler) and "plugin:opener|reveal_item_in_dir" (shows paths in the file manager).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/permission.h"
#include "shell/plugin.h"

namespace kestrune::shell {

// The desktop's facilities the opener uses.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  // Opens an address with the system's default handler.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show these file URIs.
  virtual std::expected<void, std::string> show_items(const std::vector<std::string>& uris) = 0;
};

// The desktop's own: GIO's default handlers and the session bus.
std::shared_ptr<SystemOpener> make_desktop_opener();

// Shows `paths` in the file manager; when the file manager cannot be asked, opens the
// folder of each path instead. Every path must exist.
std::expected<void, std::string> reveal_items(SystemOpener& opener,
                                              const std::vector<std::string>& paths);

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<SystemOpener> opener);
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> setup(PluginHost& host) override;
  bool has_command(std::string_view command) const override;
  void invoke(std::string_view command, const nlohmann::json& args, const CallContext& call,
              Completion done) override;

 private:
  const PermissionGrant* grant_ = nullptr;
  std::shared_ptr<SystemOpener> opener_;
};

}  // namespace kestrune::shell
