// Starts a program found on the search path, without a shell, and waits for it; or
// replaces the running program with another start of a program.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::platform {

enum class Output { Capture, Discard };

struct ProcessOptions {
  Output stdout_mode = Output::Capture;
  Output stderr_mode = Output::Capture;
  // Standard input is /dev/null when false, the caller's own when true.
  bool inherit_stdin = false;
  // When set, the program runs in a process group of its own, and that whole group (the
  // program and everything it started) is killed when the run has not ended, both outputs
  // closed and the program exited, within this time.
  std::optional<std::chrono::milliseconds> time_limit;
  // When not 0, the same happens as soon as the captured outputs together pass this many
  // bytes; what was read up to then is kept.
  std::size_t output_limit = 0;
};

struct ProcessResult {
  // The exit status when the program exited; -1 when a signal ended it.
  int exit_status = -1;
  // The signal that ended it, 0 when it exited.
  int signal = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The run was ended at its time limit, or at its output limit.
  bool timed_out = false;
  bool output_exceeded = false;

  bool success() const { return signal == 0 && exit_status == 0 && !timed_out && !output_exceeded; }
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
// same time so neither pipe can fill up. With a time or output limit (see ProcessOptions)
// the call returns by the limit even when the program or a child of it holds an output
// open; a child that cannot be killed (one that changed its user) is then waited for in
// the background.
std::expected<ProcessResult, StartError> run_process(const std::vector<std::string>& argv,
                                                     const ProcessOptions& options = {});

// Replaces the running program with `executable` started with `argv` (argv[0] first; the
// executable's path alone when empty), in the same process. The new program gets standard
// input, output and error only: every descriptor above them is marked close-on-exec first
// (libraries open handles without it, and none of them may reach the new program); marked
// rather than closed, so that this process still works should the start fail. Returns only
// then, with the reason.
StartError replace_process(const std::filesystem::path& executable, std::vector<std::string> argv);

}  // namespace kestrune::platform
