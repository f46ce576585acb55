// The webview application shell: plugins in registration order, the command backend, the
// one window with its web view, and the GTK main loop.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_context.h"
#include "shell/ipc_router.h"
#include "shell/plugin.h"
#include "shell/plugin_registry.h"

typedef struct _GtkWindow GtkWindow;

namespace kestrune::shell {

class WebWindow;

struct RunOptions {
  bool automation = false;  // allow a WebDriver session to control the window
};

class Shell : public PluginHost {
 public:
  Shell();
  ~Shell() override;

  // Registration, before build: plugins in order, then the application's commands.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_command_backend(std::shared_ptr<CommandBackend> backend);

  // Takes the application context and sets every plugin up in registration order.
  std::expected<void, std::string> build(AppContext context);

  // Opens the display and the main window, then runs the main loop until the window is
  // closed; then every plugin's exit hook runs. Fails when the window cannot be created.
  std::expected<void, std::string> run(const RunOptions& options);

  // The main window, or null before run (dialogs use it as their parent).
  GtkWindow* main_window() const;

  // PluginHost
  void run_on_main(std::function<void()> task) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void run_exit_hooks() override;
  const PermissionGrant& grant() const override;
  FsScope& fs_scope() override;

 private:
  PluginRegistry plugins_;
  std::shared_ptr<CommandBackend> backend_;
  std::optional<AppContext> context_;
  FsScope fs_scope_;
  std::unique_ptr<IpcRouter> router_;
  std::unique_ptr<WebWindow> window_;
};

// Posts to the GTK main loop; runs at once when called on the main thread.
void post_to_main(std::function<void()> task);

}  // namespace kestrune::shell
