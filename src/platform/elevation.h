// Runs one program with administrator rights behind the system's password prompt.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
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
  // The same with any number of arguments, each reaching the program unchanged as one
  // argument of its own. A facility that passes exactly one argument answers a failure
  // for any other count.
  virtual std::expected<ElevatedRun, std::string> run_with_arguments(
      const std::filesystem::path& program, const std::vector<std::string>& arguments);
};

// The system's facility: pkexec on Linux, osascript's administrator privileges on macOS.
std::shared_ptr<Elevation> make_system_elevation();

// Runs the program directly as the current user (tests, the probe's --direct option).
std::shared_ptr<Elevation> make_direct_elevation();

// macOS: the AppleScript run by osascript. Its arguments are the shell script below, the
// program and the program's arguments; it runs that script with administrator rights
// through /bin/sh, each argument passed through `quoted form of`, so no text of theirs
// becomes script or shell syntax.
std::string_view administrator_script();

// The shell script that runs as root. It keeps the program's outputs in a folder that
// root itself creates under /tmp (so nothing the user planted can be written through)
// and answers through its own standard output: the exit status on the first line, then
// standard output in base64, a line "-", standard error in base64.
std::string_view administrator_shell_script();

// The program's run from that answer; a failure text when it is not of that form.
std::expected<ElevatedRun, std::string> parse_administrator_answer(std::string_view answer);

// {"/usr/bin/osascript", "-e", script, shell script, program, arguments...}.
std::vector<std::string> osascript_argv(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments);

// Linux: pkexec is taken from these system folders only, never from the search path.
inline const std::vector<std::filesystem::path> kPkexecFolders = {"/usr/bin", "/bin"};

// The first executable regular file named pkexec in `folders`.
std::optional<std::filesystem::path> find_pkexec(
    const std::vector<std::filesystem::path>& folders = kPkexecFolders);

// {pkexec, program, arguments...}.
std::vector<std::string> pkexec_argv(const std::filesystem::path& pkexec,
                                     const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments);

// The facilities by name, for tests on any system.
std::shared_ptr<Elevation> make_pkexec_elevation(
    std::vector<std::filesystem::path> folders = kPkexecFolders);
std::shared_ptr<Elevation> make_osascript_elevation();

}  // namespace kestrune::platform
