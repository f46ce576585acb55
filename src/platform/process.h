// Starts a program found on the search path, without a shell, and waits for it.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kestrune::platform {

enum class Output { Capture, Discard };

struct ProcessOptions {
  Output stdout_mode = Output::Capture;
  Output stderr_mode = Output::Capture;
  // Standard input is /dev/null when false, the caller's own when true.
  bool inherit_stdin = false;
};

struct ProcessResult {
  // The exit status when the program exited; -1 when a signal ended it.
  int exit_status = -1;
  // The signal that ended it, 0 when it exited.
  int signal = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return signal == 0 && exit_status == 0; }
  // "0", "1", or "signal 9" when a signal ended it.
  std::string status_text() const;
};

// Why a program could not be started: the errno and its text ("... (os error N)").
struct StartError {
  int error_number = 0;
  std::string message;
};

// Runs argv[0] (looked up in PATH as the environment has it now) with argv, each element
// one argument, no shell. The child is always waited for, and both outputs are read at the
// same time so neither pipe can fill up.
std::expected<ProcessResult, StartError> run_process(const std::vector<std::string>& argv,
                                                     const ProcessOptions& options = {});

}  // namespace kestrune::platform
