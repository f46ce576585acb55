#include "shell/plugins/process_plugin.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/close_range.h>
#endif

#include <fmt/format.h>

#include "platform/os_error.h"

namespace kestrune::shell {

namespace {

// The program started again gets standard input, output and error only: libraries of the
// window toolkit open handles without close-on-exec (random devices, a copy of standard
// error), and none of them may reach the new program. Marked rather than closed, so that
// this process still works should the start fail.
void close_on_exec_above_stderr() {
#if defined(__linux__)
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

ProcessPlugin::ProcessPlugin(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::expected<void, std::string> ProcessPlugin::setup(PluginHost& host) {
  host_ = &host;
  return {};
}

void ProcessPlugin::invoke(std::string_view, const nlohmann::json&, const CallContext&,
                           Completion done) {
  if (host_) host_->run_exit_hooks();
  std::vector<char*> argv;
  for (auto& a : arguments_) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(executable_.c_str()));
  argv.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(executable_.c_str(), argv.data());
  // Only reached when the program could not be started again.
  done(std::unexpected(fmt::format("Failed to restart: {}", platform::last_os_error_text())));
}

}  // namespace kestrune::shell
