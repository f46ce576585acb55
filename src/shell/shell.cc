/*
 * Runs the application's single window. Plugins and the command backend are registered first.
 * build then stores the context, creates the IPC router over them and sets every plugin up. run
 * then opens GTK and the window, runs the main loop and finally the exit hooks. Work from other
 * threads, including emitted events, reaches GTK only through post_to_main.
 */
#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <fmt/format.h>

#include "shell/web_window.h"

namespace kestrune::shell {

void post_to_main(std::function<void()> task) {
  // The copy on the heap is owned by the main loop's source; the destroy callback deletes it after
  // it has run once or when the source is dropped.
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Shell::Shell() = default;

Shell::~Shell() = default;

void Shell::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.add(std::move(plugin)); }

void Shell::set_command_backend(std::shared_ptr<CommandBackend> backend) {
  backend_ = std::move(backend);
}

std::expected<void, std::string> Shell::build(AppContext context) {
  context_.emplace(std::move(context));
  // The router is made from the backend and plugins as they stand here, so registration has to
  // come before build.
  router_ = std::make_unique<IpcRouter>(backend_, plugins_, context_->grant, &post_to_main);
  return plugins_.setup_all(*this);
}

std::expected<void, std::string> Shell::run(const RunOptions& options) {
  if (!context_) return std::unexpected("the shell was not built");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  g_set_application_name(context_->product_name.c_str());
  auto window = WebWindow::create(*context_, *router_, options.automation);
  if (!window) return std::unexpected(window.error());
  window_ = std::move(*window);
  // Closing the window ends gtk_main, which leads on to the exit hooks below.
  g_signal_connect(window_->window(), "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // A request to terminate ends the loop like closing the window, so the exit hooks
  // (the stores' last save) still run.
  auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    // The handlers stay installed, so a second signal only quits the loop again; they are removed
    // once gtk_main returns.
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, quit, nullptr);
  guint intr = g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  g_source_remove(term);
  g_source_remove(intr);
  // Runs whichever way the loop ended: a closed window, SIGTERM or SIGINT.
  run_exit_hooks();
  return {};
}

GtkWindow* Shell::main_window() const { return window_ ? window_->window() : nullptr; }

void Shell::run_on_main(std::function<void()> task) { post_to_main(std::move(task)); }

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
  // The event name is encoded as a JSON string so quotes in it stay inside the literal. Invalid
  // UTF-8 in the payload is replaced rather than thrown. The guard skips the call when the page
  // has no handler.
  std::string script =
      fmt::format("window.__KESTRUNE_EVENT__ && window.__KESTRUNE_EVENT__({}, {});",
                  nlohmann::json(std::string(event)).dump(),
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  post_to_main([this, script = std::move(script)] {
    // Before run has made the window, the script is dropped.
    if (window_) window_->evaluate(script);
  });
}

void Shell::run_exit_hooks() { plugins_.exit_all(); }

const PermissionGrant& Shell::grant() const {
  // Before build, callers get a grant built from three empty lists.
  static const PermissionGrant empty({}, {}, {});
  return context_ ? context_->grant : empty;
}

FsScope& Shell::fs_scope() { return fs_scope_; }

}  // namespace kestrune::shell
