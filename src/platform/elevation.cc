/*
 * Runs a program with administrator rights through one of three facilities behind the Elevation
 * interface: pkexec on Linux, osascript running a root shell script on macOS, or a direct run as
 * the current user. Each facility builds an argv for run_process and maps the ProcessResult to an
 * ElevatedRun or a failure text. On the osascript path the root shell script prints the exit
 * status and both output streams in base64 on its own standard output, and
 * parse_administrator_answer takes that text apart again.
 */
#include "platform/elevation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/process.h"

namespace kestrune::platform {
namespace fsys = std::filesystem;
namespace {

// pkexec's own exit statuses: the dialog was dismissed, or no authorization was given.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Strips only trailing newlines, carriage returns and spaces, so a failure text read from standard
// error ends cleanly; leading whitespace stays.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// A program ended by a signal gets the shell's status of 128 plus the signal number, so SIGKILL
// (9) gives 137; otherwise its own exit status stands.
ElevatedRun finished(ProcessResult result) {
  return {result.signal == 0 ? result.exit_status : 128 + result.signal,
          std::move(result.stdout_bytes), std::move(result.stderr_bytes)};
}

// Each facility answers the one-argument form through its general form.
class ElevationBase : public Elevation {
 public:
  // Final here, so each facility below answers the one-argument form by wrapping the argument in a
  // one-element list and overrides only the general form.
  std::expected<ElevatedRun, std::string> run(const fsys::path& program,
                                              const std::string& argument) final {
    return run_with_arguments(program, {argument});
  }
};

class DirectElevation final : public ElevationBase {
 public:
  std::expected<ElevatedRun, std::string> run_with_arguments(
      const fsys::path& program, const std::vector<std::string>& arguments) override {
    // The program path becomes argv[0], and the arguments follow it unchanged.
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = run_process(argv);
    if (!result) return std::unexpected(result.error().message);
    return finished(std::move(*result));
  }
};

class PkexecElevation final : public ElevationBase {
 public:
  explicit PkexecElevation(std::vector<fsys::path> folders) : folders_(std::move(folders)) {}

  std::expected<ElevatedRun, std::string> run_with_arguments(
      const fsys::path& program, const std::vector<std::string>& arguments) override {
    // pkexec is looked up on every run, and only in the given folders, so a pkexec that appears or
    // disappears between runs is noticed.
    const auto pkexec = find_pkexec(folders_);
    if (!pkexec) return std::unexpected(fmt::format("pkexec not found in {}", folder_list()));
    auto result = run_process(pkexec_argv(*pkexec, program, arguments));
    if (!result) return std::unexpected(fmt::format("pkexec: {}", result.error().message));
    // 126 and 127 count as pkexec's own answers only when no signal ended the process.
    if (result->signal == 0 && result->exit_status == kPkexecDismissed) {
      return std::unexpected(std::string("the authentication dialog was dismissed"));
    }
    if (result->signal == 0 && result->exit_status == kPkexecNotAuthorized) {
      const std::string detail = trimmed(result->stderr_bytes);
      return std::unexpected(detail.empty() ? std::string("not authorized")
                                            : fmt::format("not authorized: {}", detail));
    }
    return finished(std::move(*result));
  }

 private:
  std::string folder_list() const {
    std::string list;
    // Joins with ", ": {"/usr/bin", "/bin"} gives "/usr/bin, /bin".
    for (const auto& folder : folders_) list += (list.empty() ? "" : ", ") + folder.string();
    return list;
  }

  std::vector<fsys::path> folders_;
};

// Standard base64 alphabet; any other character gives -1, which makes decode_base64 fail.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Line breaks are skipped; padding ends the data.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '=') break;
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    // count stays below 8 after each step, so only the low count bits are pending, and bits
    // shifted past 32 were already emitted. Example "TWE=": 19 and 22 give 12 bits, emitting 0x4D
    // ('M') with 4 left; 4 gives 10 bits, emitting 0x61 ('a') with 2 left; '=' stops, answering
    // "Ma".
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

class OsascriptElevation final : public ElevationBase {
 public:
  std::expected<ElevatedRun, std::string> run_with_arguments(
      const fsys::path& program, const std::vector<std::string>& arguments) override {
    auto result = run_process(osascript_argv(program, arguments));
    if (!result) return std::unexpected(result.error().message);
    // A refused prompt or a failing script makes osascript itself fail; its standard error, or
    // else its status, becomes the failure text. The program's own status travels in the answer
    // instead, because the script ends with exit 0 once the program has run.
    if (!result->success()) {
      std::string failure = trimmed(result->stderr_bytes);
      if (failure.empty()) failure = fmt::format("osascript exited with {}", result->status_text());
      return std::unexpected(failure);
    }
    return parse_administrator_answer(result->stdout_bytes);
  }
};

}  // namespace

std::expected<ElevatedRun, std::string> Elevation::run_with_arguments(
    const fsys::path& program, const std::vector<std::string>& arguments) {
  // The base form serves facilities that pass exactly one argument; any other count, including
  // none, fails without running anything.
  if (arguments.size() != 1) {
    return std::unexpected(fmt::format(
        "this elevation facility passes exactly one argument, not {}", arguments.size()));
  }
  return run(program, arguments.front());
}

std::string_view administrator_script() {
  // osascript hands the texts after the script to the run handler as argv. Item 1, the shell
  // script, becomes the text of sh -c, "sh" fills $0, and the rest (user id, program, arguments)
  // become $1 onwards, each quoted. "without altering line endings" keeps the shell's newlines,
  // which the parser splits on.
  return "on run argv\n"
         "  set command to \"/bin/sh -c \" & (quoted form of item 1 of argv) & \" sh\"\n"
         "  repeat with i from 2 to count of argv\n"
         "    set command to command & \" \" & (quoted form of item i of argv)\n"
         "  end repeat\n"
         "  return do shell script command with administrator privileges without altering "
         "line endings\n"
         "end run";
}

// The program's status travels only in the first line, because the script always ends with exit 0;
// a failed mktemp exits 1 before the program runs.
std::string_view administrator_shell_script() {
  // noclobber and a folder of root's own: every output file is new and created by root.
  // The first text is the invoking user's id, handed on as pkexec names it, so the
  // program knows whose request it was given.
  return "set -Cu\n"
         "umask 077\n"
         "PKEXEC_UID=$1\n"
         "export PKEXEC_UID\n"
         "shift\n"
         "d=$(/usr/bin/mktemp -d /tmp/kestrune-elevate.XXXXXX) || exit 1\n"
         "\"$@\" </dev/null >\"$d/out\" 2>\"$d/err\"\n"
         "s=$?\n"
         "printf '%s\\n' \"$s\"\n"
         "/usr/bin/base64 <\"$d/out\"\n"
         "printf '%s\\n' -\n"
         "/usr/bin/base64 <\"$d/err\"\n"
         "/bin/rm -rf \"$d\"\n"
         "exit 0\n";
}

std::expected<ElevatedRun, std::string> parse_administrator_answer(std::string_view answer) {
  const auto unexpected_answer = [&] {
    return std::unexpected(fmt::format("unexpected answer from osascript: {}",
                                       trimmed(std::string(answer.substr(0, 200)))));
  };
  // The status is the text before the first line break; with "\r\n", the "\n" left at the start of
  // rest is skipped by the decoder.
  const std::size_t status_end = answer.find_first_of("\r\n");
  if (status_end == std::string_view::npos) return unexpected_answer();
  ElevatedRun run;
  const std::string_view status = answer.substr(0, status_end);
  // from_chars must consume the whole line, so "0 " or an empty line fails.
  auto [end, error] =
      std::from_chars(status.data(), status.data() + status.size(), run.exit_status);
  if (error != std::errc() || end != status.data() + status.size()) return unexpected_answer();
  const std::string_view rest = answer.substr(status_end + 1);
  // The separator is a line of its own; base64 never holds "-".
  const std::size_t separator = rest.find('-');
  if (separator == std::string_view::npos) return unexpected_answer();
  auto out = decode_base64(rest.substr(0, separator));
  // Everything after the '-' is standard error, including the separator's own line break, which
  // the decoder skips.
  auto err = decode_base64(rest.substr(separator + 1));
  if (!out || !err) return unexpected_answer();
  run.stdout_bytes = std::move(*out);
  run.stderr_bytes = std::move(*err);
  return run;
}

std::vector<std::string> osascript_argv(const fsys::path& program,
                                        const std::vector<std::string>& arguments) {
  // The current user's id goes as the shell script's first argument, which it exports as
  // PKEXEC_UID before shifting it away.
  std::vector<std::string> argv = {"/usr/bin/osascript",
                                   "-e",
                                   std::string(administrator_script()),
                                   std::string(administrator_shell_script()),
                                   std::to_string(::getuid()),
                                   program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::optional<fsys::path> find_pkexec(const std::vector<fsys::path>& folders) {
  for (const auto& folder : folders) {
    const fsys::path candidate = folder / "pkexec";
    // stat follows links, so a link to a regular file counts; access checks execute permission for
    // the real user id. Earlier folders take priority.
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> pkexec_argv(const fsys::path& pkexec, const fsys::path& program,
                                     const std::vector<std::string>& arguments) {
  // pkexec receives the program path as its first argument and runs it with the arguments that
  // follow.
  std::vector<std::string> argv = {pkexec.string(), program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::shared_ptr<Elevation> make_pkexec_elevation(std::vector<fsys::path> folders) {
  return std::make_shared<PkexecElevation>(std::move(folders));
}
std::shared_ptr<Elevation> make_osascript_elevation() {
  return std::make_shared<OsascriptElevation>();
}
std::shared_ptr<Elevation> make_direct_elevation() { return std::make_shared<DirectElevation>(); }

// Chosen at compile time: macOS builds get osascript, every other build gets pkexec from
// kPkexecFolders.
std::shared_ptr<Elevation> make_system_elevation() {
#if defined(__APPLE__)
  return make_osascript_elevation();
#else
  return make_pkexec_elevation();
#endif
}

}  // namespace kestrune::platform
