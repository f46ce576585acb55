#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/os_error.h"

extern char** environ;

namespace kestrune::platform {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Actions {
  posix_spawn_file_actions_t actions;
  Actions() { posix_spawn_file_actions_init(&actions); }
  ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

// Reads both pipes until they close.
void drain(Fd& out, std::string& out_bytes, Fd& err, std::string& err_bytes) {
  char buffer[65536];
  while (out.fd >= 0 || err.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (out.fd >= 0) fds[n++] = {out.fd, POLLIN, 0};
    if (err.fd >= 0) fds[n++] = {err.fd, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      Fd& which = fds[k].fd == out.fd ? out : err;
      std::string& bytes = fds[k].fd == out.fd ? out_bytes : err_bytes;
      const ssize_t got = ::read(which.fd, buffer, sizeof buffer);
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        which.reset();
      }
    }
  }
  out.reset();
  err.reset();
}

}  // namespace

std::string ProcessResult::status_text() const {
  if (signal != 0) return fmt::format("signal {}", signal);
  return fmt::format("{}", exit_status);
}

std::expected<ProcessResult, StartError> run_process(const std::vector<std::string>& argv,
                                                     const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty())
    return std::unexpected(StartError{ENOENT, platform::os_error_text(ENOENT)});

  Fd out_read, out_write, err_read, err_write;
  auto make_pipe = [](Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    r.fd = p[0];
    w.fd = p[1];
    return 0;
  };
  if (options.stdout_mode == Output::Capture) {
    if (const int e = make_pipe(out_read, out_write))
      return std::unexpected(StartError{e, platform::os_error_text(e)});
  }
  if (options.stderr_mode == Output::Capture) {
    if (const int e = make_pipe(err_read, err_write))
      return std::unexpected(StartError{e, platform::os_error_text(e)});
  }

  Actions actions;
  auto* fa = &actions.actions;
  if (!options.inherit_stdin) posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.stdout_mode == Output::Capture) {
    posix_spawn_file_actions_adddup2(fa, out_write.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.stderr_mode == Output::Capture) {
    posix_spawn_file_actions_adddup2(fa, err_write.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], fa, nullptr, args.data(), environ);
  out_write.reset();
  err_write.reset();
  if (rc != 0) return std::unexpected(StartError{rc, platform::os_error_text(rc)});

  ProcessResult result;
  drain(out_read, result.stdout_bytes, err_read, result.stderr_bytes);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.exit_status = -1;
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace kestrune::platform
