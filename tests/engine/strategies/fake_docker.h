// Stand-ins for the container tool and sudo: small scripts put first on PATH that answer each
// invocation from files a test writes ("<key>.out", "<key>.err", "<key>.rc", and
// "sudo.<key>.*" for the answer given through sudo). The key is the argument list with
// every character other than a letter or digit replaced by "_". Every call is appended to
// calls.log, prefixed by "sudo " when it came through sudo. A "<key>.sh" file, when there
// is one, is run first in the tool's shell (to hang, to start children, to flood).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrune::testing {

class FakeDocker {
 public:
  FakeDocker() {
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    ::setenv("PATH", tree_.path().c_str(), 1);  // nothing else: no real tool is found
  }
  ~FakeDocker() { ::setenv("PATH", saved_path_.c_str(), 1); }
  FakeDocker(const FakeDocker&) = delete;
  FakeDocker& operator=(const FakeDocker&) = delete;

  // Installs the docker script (and sudo, which runs it marked as elevated).
  void install(bool with_sudo = true) {
    script("docker", R"(d="${0%/*}"
key=$(printf '%s' "$*" | /usr/bin/tr -c 'a-zA-Z0-9' '_')
if [ -n "$KESTRUNE_FAKE_ELEVATED" ]; then
  printf 'sudo %s\n' "$*" >> "$d/calls.log"
  [ -f "$d/sudo.$key.rc" ] || [ -f "$d/sudo.$key.out" ] && key="sudo.$key"
else
  printf '%s\n' "$*" >> "$d/calls.log"
fi
[ -f "$d/$key.sh" ] && . "$d/$key.sh"
if [ ! -f "$d/$key.out" ] && [ ! -f "$d/$key.rc" ]; then
  printf 'unknown command: %s\n' "$*" >&2
  exit 1
fi
[ -f "$d/$key.out" ] && /bin/cat "$d/$key.out"
[ -f "$d/$key.err" ] && /bin/cat "$d/$key.err" >&2
rc=0
[ -f "$d/$key.rc" ] && read rc < "$d/$key.rc"
exit $rc
)");
    if (with_sudo) {
      script("sudo", R"(d="${0%/*}"
[ "$1" = "-n" ] || exit 9
shift
if [ -f "$d/sudo.denied" ]; then
  echo "sudo: a password is required" >&2
  exit 1
fi
KESTRUNE_FAKE_ELEVATED=1 exec "$@"
)");
    }
    answer({"--version"}, "Docker version 27.0.0, build fake\n");
  }

  static std::string key(const std::vector<std::string>& args) {
    std::string k;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) k += '_';
      for (const char c : args[i]) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        k += alnum ? c : '_';
      }
    }
    return k;
  }

  // What `docker args...` prints and returns (directly, or through sudo when `sudo`).
  void answer(const std::vector<std::string>& args, const std::string& out, int rc = 0,
              const std::string& err = "", bool sudo = false) {
    const std::string base = (sudo ? "sudo." : "") + key(args);
    tree_.text(base + ".out", out);
    tree_.text(base + ".rc", std::to_string(rc) + "\n");
    if (!err.empty()) tree_.text(base + ".err", err);
  }
  void fail(const std::vector<std::string>& args, const std::string& err = "denied\n") {
    answer(args, "", 1, err);
  }
  // Shell commands that `docker args...` runs before it answers.
  void behave(const std::vector<std::string>& args, const std::string& commands) {
    tree_.text(key(args) + ".sh", commands);
  }
  void deny_sudo() { tree_.text("sudo.denied", ""); }
  // The folder of the scripts (`$d` inside them).
  const std::filesystem::path& dir() const { return tree_.path(); }

  std::vector<std::string> calls() const {
    std::ifstream in(tree_ / "calls.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A daemon that answers its information query directly.
  void daemon_up() {
    answer({"info", "--format", "{{json .}}"}, R"({"ServerVersion":"27.0.0"})"
                                               "\n");
  }

 private:
  void script(const std::string& name, const std::string& body) {
    const auto p = tree_.text(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }

  TempDir tree_;
  std::string saved_path_;
};

}  // namespace kestrune::testing
