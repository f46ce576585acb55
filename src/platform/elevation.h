// Runs one program with administrator rights behind the system's password prompt.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// What a finished program gave back.
struct ElevatedRun {
  int exit_status = 0;       // 0 means success
  std::string stdout_bytes;  // complete standard output
  std::string stderr_bytes;  // complete standard error
};

class Elevation {
 public:
  virtual ~Elevation() = default;
  // Runs `program` with exactly one argument and waits for it to end. The program path
  // and the argument reach the program unchanged, each as one argument. A refused or
  // cancelled prompt is a failure text, and the program does not run.
  virtual std::expected<ElevatedRun, std::string> run(const std::filesystem::path& program,
                                                      const std::string& argument) = 0;
};

// The system's facility: pkexec on Linux, osascript's administrator privileges on macOS.
std::shared_ptr<Elevation> make_system_elevation();

// Runs the program directly as the current user (tests, the probe's --direct option).
std::shared_ptr<Elevation> make_direct_elevation();

// macOS: the AppleScript run by osascript. It takes the program, its argument and two
// files for the program's standard output and error from the script's own arguments,
// each passed through `quoted form of`, so no text of theirs becomes script or shell
// syntax; it answers the program's exit status.
std::string_view administrator_script();

// {"/usr/bin/osascript", "-e", script, program, argument, stdout file, stderr file}.
std::vector<std::string> osascript_argv(const std::filesystem::path& program,
                                        const std::string& argument,
                                        const std::filesystem::path& stdout_file,
                                        const std::filesystem::path& stderr_file);

// Linux: {"pkexec", program, argument}.
std::vector<std::string> pkexec_argv(const std::filesystem::path& program,
                                     const std::string& argument);

// The facilities by name, for tests on any system.
std::shared_ptr<Elevation> make_pkexec_elevation();
std::shared_ptr<Elevation> make_osascript_elevation();

}  // namespace kestrune::platform
