// kestrune: registers the plugins, creates the shared state, installs the command table,
// builds the application context on a start-up thread with an 8 MiB stack, then builds
// the shell and runs its main loop until the window is closed.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/asset_table.h"
#include "app/command_backend.h"
#include "app/config.h"
#include "app/context.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/logging.h"
#include "engine/scanner.h"
#include "platform/dirs.h"
#include "platform/elevation.h"
#include "platform/os_error.h"
#include "platform/process_start.h"
#include "shell/plugins/clipboard_plugin.h"
#include "shell/plugins/dialog_plugin.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/log_plugin.h"
#include "shell/plugins/opener_plugin.h"
#include "shell/plugins/process_plugin.h"
#include "shell/plugins/store_plugin.h"
#include "shell/plugins/updater_plugin.h"
#include "shell/rendering.h"
#include "shell/shell.h"
#include "shell/start_scope.h"

namespace {

using namespace kestrune;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kPanicStatus = 101;

[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "kestrune: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kPanicStatus);
}

struct ContextJob {
  std::optional<app::BuiltContext> built;
  std::string failure;
  bool panicked = false;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto built = app::build_context(app::app_config(), app::embedded_assets());
    if (built) {
      job->built = std::move(*built);
    } else {
      job->panicked = true;
      job->failure = built.error();
    }
  } catch (const std::exception& e) {
    job->panicked = true;
    job->failure = e.what();
  } catch (...) {
    job->panicked = true;
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
app::BuiltContext build_context_on_startup_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    panic(fmt::format("unable to create thread with 8MiB stack: {}", platform::os_error_text(rc)));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (job.panicked || !job.built) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(kPanicStatus);
  }
  return std::move(*job.built);
}

#ifdef KESTRUNE_AUTOMATION
// Only in a build with automation support and only for a run under WebDriver: the
// end-to-end tests point the updater at a feed, key, certificate authority and bundle of
// their own.
void use_test_updater(updater::UpdaterSettings& settings) {
  auto value = [](const char* name) -> const char* {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? text : nullptr;
  };
  if (const char* endpoint = value("KESTRUNE_TEST_UPDATER_ENDPOINT"))
    settings.endpoints = {endpoint};
  if (const char* pubkey = value("KESTRUNE_TEST_UPDATER_PUBKEY")) settings.pubkey = pubkey;
  if (const char* ca_file = value("KESTRUNE_TEST_UPDATER_CA_FILE")) settings.ca_file = ca_file;
  if (const char* bundle = value("KESTRUNE_TEST_UPDATER_BUNDLE")) settings.bundle = bundle;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor gets /dev/null.
  if (!platform::prepare_process()) return 1;
  // Before any thread starts: it sets a variable the web process inherits.
  shell::choose_rendering();
  shell::RunOptions run_options;
#ifdef KESTRUNE_AUTOMATION
  // Test builds only: a WebDriver session may drive the window.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") run_options.automation = true;
  }
#endif
  const app::AppConfig& config = app::app_config();
  std::vector<std::string> arguments(argv, argv + argc);
  // The running program's path as the operating system reports it. Only the process
  // plugin's restart falls back to argv[0]; the helper and the resources are never
  // looked for relative to it.
  auto executable = platform::executable_path();
  const std::filesystem::path exe_path =
      executable ? *executable : std::filesystem::path(argc > 0 ? argv[0] : "kestrune");

  // 1. The shell, with its plugins in this order.
  shell::Shell app_shell;
  const std::string identifier = config.identifier;
  app_shell.add_plugin(
      std::make_unique<shell::LogPlugin>([identifier]() -> std::expected<void, std::string> {
        auto dir = platform::log_dir(identifier);
        if (!dir) return std::unexpected(dir.error());
        return commands::install_file_logger(*dir);
      }));
  app_shell.add_plugin(std::make_unique<shell::StorePlugin>(
      [identifier] { return platform::data_dir(identifier); }));
  app_shell.add_plugin(
      std::make_unique<shell::DialogPlugin>([&app_shell] { return app_shell.main_window(); }));
  app_shell.add_plugin(std::make_unique<shell::FsPlugin>());
  app_shell.add_plugin(std::make_unique<shell::ClipboardPlugin>());
  app_shell.add_plugin(std::make_unique<shell::OpenerPlugin>(shell::make_desktop_opener()));
  app_shell.add_plugin(std::make_unique<shell::ProcessPlugin>(exe_path, arguments));
  updater::UpdaterSettings updater_settings;
  updater_settings.endpoints = config.updater.endpoints;
  updater_settings.pubkey = config.updater.pubkey;
  updater_settings.current_version = config.version;
#ifdef KESTRUNE_AUTOMATION
  if (run_options.automation) use_test_updater(updater_settings);
#endif
  app_shell.add_plugin(std::make_unique<shell::UpdaterPlugin>(std::move(updater_settings)));

  // The project folders the user picked in earlier runs, as the page keeps them in its
  // settings, are in the file-system scope again, so the settings can tell which are gone:
  // those that are still folders (never "/"); the other entries stay outside the scope.
  if (auto data = platform::data_dir(identifier)) {
    shell::admit_stored_folders(app_shell.fs_scope(), *data / "settings.json",
                                "projectDirectories");
  }

  // 2. The shared state, empty.
  auto state = std::make_shared<commands::AppState>();

  // 3. The command table.
  commands::Environment env;
  if (executable) {
    if (auto resources = platform::resource_dir_of(*executable)) env.resource_dir = *resources;
    env.executable_dir = executable->parent_path();
  } else {
    env.executable_error = executable.error();
  }
  env.elevation = platform::make_system_elevation();
  env.platform_name = std::string(engine::running_platform_name());
  app_shell.set_command_backend(std::make_shared<app::DispatcherBackend>(
      std::make_shared<commands::Dispatcher>(state, std::move(env))));

  // 4. The application context, on its own start-up thread.
  app::BuiltContext built = build_context_on_startup_thread();

  // 5. Build the shell: plugins are set up in order, the logger first.
  if (auto r = app_shell.build(std::move(built.shell)); !r) {
    panic(fmt::format("error while running the application: {}", r.error()));
  }

  // 6. The main loop, until the window is closed.
  if (auto r = app_shell.run(run_options); !r)
    panic(fmt::format("Failed to setup app: {}", r.error()));
  // The exit hooks have run (the stores are written); end without tearing the shell down
  // under long commands that may still be running on their workers.
  std::fflush(nullptr);
  std::_Exit(0);
}
