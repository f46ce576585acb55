// Starts a program below a process of our own, the reaper, that ends everything the program
// starts: the reaper is a subreaper, so descendants that leave the program's session or
// group still come back to it as their parents end, and when the program exits, or the run
// is ended, or the application goes away, it kills all of them and exits itself. The
// reaper's exit status is the program's.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kestrune::platform {

struct ReapedStart {
  const std::vector<std::string>* argv = nullptr;  // argv[0] is looked up in PATH
  bool inherit_stdin = false;                      // else /dev/null
  int stdout_fd = -1;                              // -1: /dev/null
  int stderr_fd = -1;                              // -1: /dev/null
};

// True where the system offers what the reaper needs (a subreaper and a parent-death
// signal); elsewhere callers start the program directly.
bool reaper_available();

// Starts the reaper with the program below it, in a process group of its own led by the
// reaper. Answers the reaper's pid, or the errno of a program that could not be started
// (not found, not executable), as posix_spawnp would.
std::expected<pid_t, int> start_reaped(const ReapedStart& start);

// Asks the reaper to end the run: it kills the program and every descendant, collects
// them and exits. The caller still waits for the reaper.
void end_reaped(pid_t reaper);

}  // namespace kestrune::platform
