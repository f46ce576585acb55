// Shared pieces of the updater's tests: the real minisign tool, tar archives with any
// entries, fake installed bundles and a real HTTPS server on 127.0.0.1 with its own
// certificate authority.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/elevation.h"
#include "support/child_run.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrune::updater::testing {

namespace stdfs = std::filesystem;

inline std::string source_path(std::string_view relative) {
  return fmt::format("{}/{}", KESTRUNE_SOURCE_DIR, relative);
}

using kestrune::testing::read_file;
using kestrune::testing::write_file;

inline std::vector<std::uint8_t> read_bytes(const stdfs::path& path) {
  std::string text = read_file(path);
  return {text.begin(), text.end()};
}

// Runs a shell command of the test's own making; answers its standard output, throws when
// it fails.
inline std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) throw std::runtime_error(fmt::format("`{}` failed ({})", command, status));
  return out;
}

// Runs a program directly (no shell), answering its standard output.
inline std::string run_program(const stdfs::path& program) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    throw std::runtime_error("could not start " + path);
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(path + " failed");
  return out;
}

inline std::string base64_of_file(const stdfs::path& path) {
  std::string text = run(fmt::format("base64 -w0 '{}'", path.string()));
  return text;
}

// A minisign key pair made with the real tool, without a password.
class MinisignKeys {
 public:
  explicit MinisignKeys(const stdfs::path& dir) : dir_(dir) {
    stdfs::create_directories(dir_);
    run(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null 2>&1", pub().string(),
                    key().string()));
  }
  stdfs::path pub() const { return dir_ / "test.pub"; }
  stdfs::path key() const { return dir_ / "test.key"; }
  // The configuration's form: base64 of the whole public-key file.
  std::string pubkey_base64() const { return base64_of_file(pub()); }
  // The feed's form: base64 of the whole signature file of `file`.
  std::string sign(const stdfs::path& file, bool legacy = false) const {
    run(fmt::format("minisign -S {} -s '{}' -m '{}' -t 'kestrune test' >/dev/null 2>&1",
                    legacy ? "-l" : "", key().string(), file.string()));
    return base64_of_file(file.string() + ".minisig");
  }

 private:
  stdfs::path dir_;
};

// Writes a tar.gz with the entries of `entries` (see make_tar.py).
inline void make_tar(const stdfs::path& out, const nlohmann::json& entries) {
  stdfs::path entries_file = out.string() + ".entries.json";
  write_file(entries_file, entries.dump());
  run(fmt::format("python3 '{}' '{}' '{}'", source_path("tests/updater/make_tar.py"), out.string(),
                  entries_file.string()));
}

// The text of a bundle manifest.
inline std::string manifest_text(std::string_view version,
                                 std::vector<std::string> files = {"bin/kestrune"}) {
  return nlohmann::json{{"name", "Kestrune"}, {"version", version}, {"files", files}}.dump();
}

// The entries of a release archive: a top folder holding the manifest, bin/kestrune (a
// program that prints `version`) and a resource file.
inline nlohmann::json release_entries(std::string_view version) {
  std::string top = fmt::format("kestrune-{}", version);
  return nlohmann::json::array({
      {{"name", top + "/"}, {"type", "dir"}},
      {{"name", top + "/kestrune-bundle.json"},
       {"data", manifest_text(version, {"bin/kestrune", "share/kestrune/rules/cache_rules.yaml"})}},
      {{"name", top + "/bin/"}, {"type", "dir"}},
      {{"name", top + "/bin/kestrune"},
       {"data", fmt::format("#!/bin/sh\necho {}\n", version)},
       {"mode", 0755}},
      {{"name", top + "/share/kestrune/rules/cache_rules.yaml"}, {"data", "version: 2\n"}},
      {{"name", top + "/share/kestrune/current"}, {"type", "symlink"}, {"link", "rules"}},
  });
}

// An installed bundle as the running program sees it: its manifest, bin/kestrune and a
// file only the old version has.
inline void make_bundle(const stdfs::path& bundle, std::string_view version) {
  write_file(bundle / "kestrune-bundle.json", manifest_text(version));
  write_file(bundle / "bin/kestrune", fmt::format("#!/bin/sh\necho {}\n", version));
  stdfs::permissions(bundle / "bin/kestrune",
                     stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                         stdfs::perms::others_read | stdfs::perms::others_exec);
  write_file(bundle / "share/kestrune/old-only", "from the old version");
}

// Every file below `dir`, relative, sorted.
inline std::vector<std::string> tree(const stdfs::path& dir) {
  std::vector<std::string> names;
  if (!stdfs::exists(dir)) return names;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A real HTTPS server on 127.0.0.1 whose certificate a test authority signed.
class HttpsServer {
 public:
  HttpsServer() {
    make_certificates();
    set_routes(nlohmann::json::object());
    std::string script = source_path("tests/updater/https_server.py");
    std::string port_file = (dir_ / "port").string();
    std::vector<std::string> args = {"python3",
                                     script,
                                     dir_.path().string(),
                                     (dir_ / "server.pem").string(),
                                     (dir_ / "server.key").string(),
                                     port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("could not start the HTTPS server");
    }
    // Generous: the machine may be busy.
    for (int i = 0; i < 1200 && !stdfs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!stdfs::exists(port_file)) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      throw std::runtime_error("the HTTPS server did not start");
    }
    port_ = std::stoi(read_file(port_file));
  }
  ~HttpsServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  std::string url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
  }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  const stdfs::path& root() const { return dir_.path(); }

  void set_routes(const nlohmann::json& routes) {
    write_file(dir_ / "routes.json.tmp", routes.dump());
    stdfs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
  }
  // The requests received so far, one JSON object each; forgets them.
  std::vector<nlohmann::json> take_requests() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(dir_ / "requests.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    stdfs::remove(dir_ / "requests.log");
    return out;
  }

 private:
  void make_certificates() {
    std::string d = dir_.path().string();
    write_file(dir_ / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    run(fmt::format(
        "cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestrune Test CA' >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile server.ext >/dev/null 2>&1",
        d));
  }

  kestrune::testing::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs `argv` with the real user id of root (the test runs as root with the effective id
// of another account), with the descriptor `captured` (1 or 2) of the program read into
// the answer; answers the exit status (1 when it did not exit) and what it wrote there.
inline std::pair<int, std::string> run_as_root(std::vector<std::string> argv, int captured) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], captured);
    if (setresuid(0, 0, 0) != 0) _exit(111);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(112);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, out};
}

// Stand-ins for the password prompt. `before` runs while the prompt is up; a granting
// prompt then runs the program as root (the test runs as root with the effective id of
// another account).
class StandInPrompt : public platform::Elevation {
 public:
  explicit StandInPrompt(bool grant, std::function<void()> before = {})
      : grant_(grant), before_(std::move(before)) {}

  std::expected<platform::ElevatedRun, std::string> run(const stdfs::path& program,
                                                        const std::string& argument) override {
    return run_with_arguments(program, {argument});
  }
  std::expected<platform::ElevatedRun, std::string> run_with_arguments(
      const stdfs::path& program, const std::vector<std::string>& arguments) override {
    std::vector<std::string> call = {program.string()};
    call.insert(call.end(), arguments.begin(), arguments.end());
    calls.push_back(call);
    if (before_) before_();
    if (!grant_) return std::unexpected(std::string("the authentication dialog was dismissed"));
    platform::ElevatedRun run;
    std::tie(run.exit_status, run.stderr_bytes) = run_as_root(call, 2);
    return run;
  }

  std::vector<std::vector<std::string>> calls;

 private:
  bool grant_;
  std::function<void()> before_;
};

}  // namespace kestrune::updater::testing
