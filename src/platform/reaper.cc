#include "platform/reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kestrune::platform {

#if defined(__linux__)
namespace {

// How long the reaper keeps killing and collecting descendants before it gives up on
// those out of its reach (a program that changed its user).
constexpr long kEndingNanoseconds = 2'000'000'000;

// The program's file as posix_spawnp finds it: a name with "/" as given, otherwise the
// first executable regular file of that name in the folders of PATH.
std::expected<std::string, int> find_program(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr && *path != '\0' ? path : "/bin:/usr/bin";
  int error = ENOENT;
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

// Everything from here to the end of this namespace runs in the forked reaper or in the
// program before it is executed: system calls only, nothing that allocates or locks.

void report_errno(int fd, int error) {
  while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

bool null_onto(int target, int flags) {
  const int fd = ::open("/dev/null", flags);
  if (fd < 0) return false;
  if (fd == target) return true;
  const bool ok = ::dup2(fd, target) == target;
  ::close(fd);
  return ok;
}

long monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

// "/proc/self/task/{pid}/children" into `out` (at least 64 bytes).
void children_file(pid_t pid, char* out) {
  static constexpr char kHead[] = "/proc/self/task/";
  static constexpr char kTail[] = "/children";
  char digits[24];
  int n = 0;
  for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  char* p = out;
  for (const char c : std::string_view(kHead)) *p++ = c;
  while (n > 0) *p++ = digits[--n];
  for (const char c : std::string_view(kTail)) *p++ = c;
  *p = '\0';
}

// Kills every child of the reaper; answers how many it found.
int kill_children(pid_t self) {
  char file[64];
  children_file(self, file);
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int found = 0;
  long pid = 0;
  bool in_number = false;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ++found;
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ++found;
  }
  ::close(fd);
  return found;
}

// Collects every child that has ended, noting the program's status. Answers whether any
// child is left.
bool collect(pid_t program, int& status, bool& program_ended) {
  while (true) {
    int st = 0;
    const pid_t got = ::waitpid(-1, &st, WNOHANG);
    if (got > 0) {
      if (got == program) {
        status = st;
        program_ended = true;
      }
      continue;
    }
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != ECHILD;
  }
}

// Closes every descriptor from 3 up except the ones given (in any order, -1 for none).
void close_others(int a, int b, int c) {
  int keep[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      if (keep[j] < keep[i]) {
        const int t = keep[i];
        keep[i] = keep[j];
        keep[j] = t;
      }
    }
  }
  // close_range where the kernel has it (5.9), else one close per possible descriptor:
  // system calls only, as everything in a forked child.
  struct rlimit limit {};
  const unsigned last =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
          ? static_cast<unsigned>(limit.rlim_cur > 1048576 ? 1048576 : limit.rlim_cur) - 1
          : 1048575U;
  const auto close_span = [last](unsigned low, unsigned high) {
    if (::close_range(low, high, 0) == 0) return;
    for (unsigned fd = low; fd <= high && fd <= last; ++fd) ::close(static_cast<int>(fd));
  };
  unsigned from = 3;
  for (const int k : keep) {
    if (k < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(k) > from) close_span(from, static_cast<unsigned>(k) - 1);
    from = static_cast<unsigned>(k) + 1;
  }
  close_span(from, ~0U);
}

[[noreturn]] void exec_program(const char* path, char* const* argv, const ReapedStart& start,
                               int report_fd, const sigset_t& mask, pid_t reaper) {
  // The program ends with the reaper; it may have ended before this line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != reaper) ::_exit(127);
  bool ok = start.inherit_stdin || null_onto(STDIN_FILENO, O_RDONLY);
  ok = ok && (start.stdout_fd >= 0 ? ::dup2(start.stdout_fd, STDOUT_FILENO) == STDOUT_FILENO
                                   : null_onto(STDOUT_FILENO, O_WRONLY));
  ok = ok && (start.stderr_fd >= 0 ? ::dup2(start.stderr_fd, STDERR_FILENO) == STDERR_FILENO
                                   : null_onto(STDERR_FILENO, O_WRONLY));
  if (ok) {
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::execve(path, argv, environ);
  }
  report_errno(report_fd, errno);
  ::_exit(127);
}

// Ends as the program ended: its exit status, or its signal.
[[noreturn]] void exit_like(int status, bool program_ended) {
  if (!program_ended) ::_exit(128 + SIGKILL);
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(sig, &plain, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(127);
}

[[noreturn]] void run_reaper(const char* path, char* const* argv, const ReapedStart& start,
                             int report_fd, pid_t app) {
  ::setpgid(0, 0);
  // The application going away asks the reaper to end the run, as end_reaped does; the
  // application may have gone before this line.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != app) ::_exit(127);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  sigset_t wanted, original;
  ::sigemptyset(&wanted);
  ::sigaddset(&wanted, SIGCHLD);
  ::sigaddset(&wanted, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &wanted, &original);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &plain, nullptr);
  ::sigaction(SIGTERM, &plain, nullptr);
  // Nothing of the application stays open here: no pipe of another run is held past its
  // own program.
  close_others(start.stdout_fd, start.stderr_fd, report_fd);

  const pid_t self = ::getpid();
  // _Fork runs no fork handlers: nothing of the libraries' runs in this child of a
  // child of a process with many threads.
  const pid_t program = ::_Fork();
  if (program == 0) exec_program(path, argv, start, report_fd, original, self);
  if (program < 0) {
    report_errno(report_fd, errno);
    ::_exit(127);
  }
  ::close(report_fd);
  if (start.stdout_fd >= 0) ::close(start.stdout_fd);
  if (start.stderr_fd >= 0) ::close(start.stderr_fd);

  int status = 0;
  bool program_ended = false;
  while (!program_ended) {
    siginfo_t info;
    const int sig = ::sigwaitinfo(&wanted, &info);
    if (sig == SIGTERM) break;
    collect(program, status, program_ended);
  }
  // The program is done (or the run is ended): nothing it started outlives it. Killing a
  // child hands its own children to the reaper, so this goes on until none is left.
  const long until = monotonic_ns() + kEndingNanoseconds;
  while (true) {
    kill_children(self);
    if (!collect(program, status, program_ended)) break;
    if (monotonic_ns() > until) break;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  exit_like(status, program_ended);
}

}  // namespace

bool reaper_available() {
  static const bool available = [] {
    char file[64];
    children_file(::getpid(), file);
    return ::access(file, R_OK) == 0;
  }();
  return available;
}

std::expected<pid_t, int> start_reaped(const ReapedStart& start) {
  if (start.argv == nullptr || start.argv->empty()) return std::unexpected(ENOENT);
  const auto path = find_program(start.argv->front());
  if (!path) return std::unexpected(path.error());
  std::vector<char*> args;
  args.reserve(start.argv->size() + 1);
  for (const std::string& a : *start.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t app = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(error);
  }
  if (pid == 0) {
    ::close(report[0]);
    run_reaper(path->c_str(), args.data(), start, report[1], app);
  }
  ::setpgid(pid, pid);  // as the reaper does itself: the group exists whoever is first
  ::close(report[1]);
  // The report pipe closes when the program is executed; an error number comes first
  // when it could not be.
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  return pid;
}

void end_reaped(pid_t reaper) { ::kill(reaper, SIGTERM); }

#else

bool reaper_available() { return false; }
std::expected<pid_t, int> start_reaped(const ReapedStart&) { return std::unexpected(ENOSYS); }
void end_reaped(pid_t reaper) { ::kill(reaper, SIGTERM); }

#endif

}  // namespace kestrune::platform
