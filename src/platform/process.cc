#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/close_range.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/reaper.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace kestrune::platform {
namespace {

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

struct Actions {
  posix_spawn_file_actions_t actions;
  Actions() { posix_spawn_file_actions_init(&actions); }
  ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Milliseconds from now to `deadline` for poll: -1 without one, at least 0.
int poll_timeout(const std::optional<SteadyTime>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

enum class Drained { Closed, TimedOut, TooMuch };

// Reads both pipes until they close, the deadline passes or the output passes `limit`
// (0: none).
Drained drain(UniqueFd& out, std::string& out_bytes, UniqueFd& err, std::string& err_bytes,
              const std::optional<SteadyTime>& deadline, std::size_t limit) {
  char buffer[65536];
  Drained how = Drained::Closed;
  while (out || err) {
    pollfd fds[2];
    int n = 0;
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    const int ready = ::poll(fds, n, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      how = Drained::TimedOut;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      UniqueFd& which = fds[k].fd == out.get() ? out : err;
      std::string& bytes = fds[k].fd == out.get() ? out_bytes : err_bytes;
      const ssize_t got = ::read(which.get(), buffer, sizeof buffer);
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        which.reset();
      }
    }
    if (limit != 0 && out_bytes.size() + err_bytes.size() > limit) {
      how = Drained::TooMuch;
      break;
    }
  }
  out.reset();
  err.reset();
  return how;
}

// Waits for the child; with a deadline, only until then (nothing when it passed).
std::optional<int> wait_child(pid_t pid, const std::optional<SteadyTime>& deadline) {
  auto delay = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (got == 0) {
      if (std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
      std::this_thread::sleep_for(delay);
      delay = std::min(delay * 2, std::chrono::milliseconds(20));
    }
  }
}

// Ends the run and collects the child. A reaper is asked first to end everything below
// it; then (or at once without one) the child's process group is killed. A child that does
// not die even so (it may have changed its user and so be out of reach) is collected in
// the background.
void end_group(pid_t pid, bool reaped) {
  using namespace std::chrono_literals;
  if (reaped) {
    end_reaped(pid);
    if (wait_child(pid, std::chrono::steady_clock::now() + 3s)) return;
  }
  ::kill(-pid, SIGKILL);
  if (wait_child(pid, std::chrono::steady_clock::now() + 2s)) return;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Marks every descriptor above standard error close-on-exec.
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

std::string ProcessResult::status_text() const {
  if (signal != 0) return fmt::format("signal {}", signal);
  return fmt::format("{}", exit_status);
}

std::expected<ProcessResult, StartError> run_process(const std::vector<std::string>& argv,
                                                     const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty())
    return std::unexpected(StartError{ENOENT, platform::os_error_text(ENOENT)});

  UniqueFd out_read, out_write, err_read, err_write;
  auto make_pipe = [](UniqueFd& r, UniqueFd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    r.reset(p[0]);
    w.reset(p[1]);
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
    posix_spawn_file_actions_adddup2(fa, out_write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.stderr_mode == Output::Capture) {
    posix_spawn_file_actions_adddup2(fa, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A limited run gets a process group of its own, so that it can be ended with
  // everything it started; where the system allows, it runs below a reaper, so that
  // nothing it started outlives it or the application, not even what left its group.
  const bool limited = options.time_limit.has_value() || options.output_limit != 0;
  const bool reaped = limited && reaper_available();
  Attributes attributes;
  if (limited) {
    posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes.attr, 0);
  }
  std::optional<SteadyTime> deadline;
  if (options.time_limit) deadline = std::chrono::steady_clock::now() + *options.time_limit;

  pid_t pid = -1;
  int rc = 0;
  if (reaped) {
    const ReapedStart start{&argv, options.inherit_stdin, out_write ? out_write.get() : -1,
                            err_write ? err_write.get() : -1};
    if (auto started = start_reaped(start)) {
      pid = *started;
    } else {
      rc = started.error();
    }
  } else {
    rc = ::posix_spawnp(&pid, args[0], fa, &attributes.attr, args.data(), environ);
  }
  out_write.reset();
  err_write.reset();
  if (rc != 0) return std::unexpected(StartError{rc, platform::os_error_text(rc)});

  ProcessResult result;
  const Drained drained = drain(out_read, result.stdout_bytes, err_read, result.stderr_bytes,
                                deadline, options.output_limit);
  std::optional<int> waited;
  if (drained == Drained::Closed) waited = wait_child(pid, deadline);
  if (!waited) {
    if (limited) {
      // Past its time (or its output cap): the run is ended, nothing of it is awaited.
      end_group(pid, reaped);
      result.timed_out = drained != Drained::TooMuch;
      result.output_exceeded = drained == Drained::TooMuch;
      result.signal = SIGKILL;
      return result;
    }
    result.exit_status = -1;
    return result;
  }
  const int status = *waited;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

StartError replace_process(const std::filesystem::path& executable, std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  if (pointers.empty()) pointers.push_back(const_cast<char*>(executable.c_str()));
  pointers.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(executable.c_str(), pointers.data());
  const int error = errno;
  return StartError{error, os_error_text(error)};
}

}  // namespace kestrune::platform
