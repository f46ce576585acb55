#include "platform/elevation.h"

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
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

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

ElevatedRun finished(ProcessResult result) {
  return {result.signal == 0 ? result.exit_status : 128 + result.signal,
          std::move(result.stdout_bytes), std::move(result.stderr_bytes)};
}

class DirectElevation final : public Elevation {
 public:
  std::expected<ElevatedRun, std::string> run(const fsys::path& program,
                                              const std::string& argument) override {
    auto result = run_process({program.string(), argument});
    if (!result) return std::unexpected(result.error().message);
    return finished(std::move(*result));
  }
};

class PkexecElevation final : public Elevation {
 public:
  std::expected<ElevatedRun, std::string> run(const fsys::path& program,
                                              const std::string& argument) override {
    auto result = run_process(pkexec_argv(program, argument));
    if (!result) return std::unexpected(fmt::format("pkexec: {}", result.error().message));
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
};

std::string read_file(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class OsascriptElevation final : public Elevation {
 public:
  std::expected<ElevatedRun, std::string> run(const fsys::path& program,
                                              const std::string& argument) override {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template =
        (fsys::path(tmp && *tmp ? tmp : "/tmp") / ".kestrune-elevate-XXXXXX").string();
    if (::mkdtemp(dir_template.data()) == nullptr) {
      return std::unexpected(platform::last_os_error_text());
    }
    const fsys::path dir(dir_template);
    const fsys::path out = dir / "stdout", err = dir / "stderr";
    auto result = run_process(osascript_argv(program, argument, out, err));
    ElevatedRun run;
    std::string failure;
    if (!result) {
      failure = result.error().message;
    } else if (!result->success()) {
      failure = trimmed(result->stderr_bytes);
      if (failure.empty()) failure = fmt::format("osascript exited with {}", result->status_text());
    } else {
      const std::string status = trimmed(result->stdout_bytes);
      auto [end, error] =
          std::from_chars(status.data(), status.data() + status.size(), run.exit_status);
      if (error != std::errc() || end != status.data() + status.size()) {
        failure = fmt::format("unexpected answer from osascript: {}", status);
      }
      run.stdout_bytes = read_file(out);
      run.stderr_bytes = read_file(err);
    }
    std::error_code ignored;
    fsys::remove_all(dir, ignored);
    if (!failure.empty()) return std::unexpected(failure);
    return run;
  }
};

}  // namespace

std::string_view administrator_script() {
  return "on run argv\n"
         "  return do shell script (quoted form of item 1 of argv) & \" \" & "
         "(quoted form of item 2 of argv) & \" >\" & (quoted form of item 3 of argv) & "
         "\" 2>\" & (quoted form of item 4 of argv) & \"; echo $?\" "
         "with administrator privileges\n"
         "end run";
}

std::vector<std::string> osascript_argv(const fsys::path& program, const std::string& argument,
                                        const fsys::path& stdout_file,
                                        const fsys::path& stderr_file) {
  return {"/usr/bin/osascript", "-e",     std::string(administrator_script()),
          program.string(),     argument, stdout_file.string(),
          stderr_file.string()};
}

std::vector<std::string> pkexec_argv(const fsys::path& program, const std::string& argument) {
  return {"pkexec", program.string(), argument};
}

std::shared_ptr<Elevation> make_pkexec_elevation() { return std::make_shared<PkexecElevation>(); }
std::shared_ptr<Elevation> make_osascript_elevation() {
  return std::make_shared<OsascriptElevation>();
}
std::shared_ptr<Elevation> make_direct_elevation() { return std::make_shared<DirectElevation>(); }

std::shared_ptr<Elevation> make_system_elevation() {
#if defined(__APPLE__)
  return make_osascript_elevation();
#else
  return make_pkexec_elevation();
#endif
}

}  // namespace kestrune::platform
