// Runs a piece of a test in a forked child, for what must not touch the test process
// itself: lowered limits, a private mount, a dropped identity. The child's text comes
// back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestrune::testing {

struct ChildRun {
  int status = -1;   // as waitpid gives it; -1 when no child could be started
  std::string text;  // what `body` answered
};

// Runs `body` (which answers a text) in a child and waits for it. The child ends with
// _exit(0) after `body`, or earlier with a status of `body`'s own.
template <class Body>
ChildRun run_in_child(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(125);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) run.text.append(buffer, n);
  ::close(fds[0]);
  ::waitpid(child, &run.status, 0);
  return run;
}

}  // namespace kestrune::testing
