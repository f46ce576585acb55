#include "shell/plugins/updater/admin_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error.h"

extern char** environ;

namespace kestrune::updater {

namespace {
constexpr const char* kPkexec = "/usr/bin/pkexec";
}

AdminRunner system_admin_runner() {
  return [](const std::string& program,
            const std::vector<std::string>& args) -> std::expected<int, std::string> {
    std::vector<std::string> argv_text = {"pkexec", program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // By its absolute path: a program of that name planted in a folder on PATH must never
    // be taken for the password prompt.
    int err = posix_spawn(&pid, kPkexec, nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
      return std::unexpected(
          fmt::format("failed to start pkexec: {}", platform::os_error_text(err)));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(platform::last_os_error_text());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  };
}

}  // namespace kestrune::updater
