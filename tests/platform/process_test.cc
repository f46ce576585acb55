#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/child_run.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::TempDir;

// Puts a folder of scripts first on PATH for the test, restoring PATH afterwards.
class ScriptPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", (tree_.path().string() + ":" + saved_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }
  void script(const std::string& name, const std::string& body) {
    const auto p = tree_.text(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  TempDir tree_;
  std::string saved_;
};

TEST_F(ScriptPath, CapturesBothOutputsAndTheExitStatus) {
  script("tool", "printf 'out:%s|' \"$@\"; printf 'err' >&2; exit 3\n");
  const auto r = run_process({"tool", "a b", "$HOME", "'q'"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Each argument arrives as one argument, untouched by any shell.
  EXPECT_EQ(r->stdout_bytes, "out:a b|out:$HOME|out:'q'|");
  EXPECT_EQ(r->stderr_bytes, "err");
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status_text(), "3");
}

TEST_F(ScriptPath, LargeOutputsOnBothStreamsDoNotBlock) {
  // 1 MiB on each stream, written interleaved: a reader of one pipe at a time would hang.
  script("noisy",
         "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; "
         "i=$((i+1)); done\n");
  const auto r = run_process({"noisy"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_bytes.size(), 1u << 20);
  EXPECT_EQ(r->stderr_bytes.size(), 1u << 20);
  EXPECT_TRUE(r->success());
}

TEST_F(ScriptPath, StdinIsEmptyAndDiscardedOutputIsDropped) {
  script("reader", "cat; echo done; echo gone >&2\n");
  ProcessOptions opts;
  opts.stderr_mode = Output::Discard;
  const auto r = run_process({"reader"}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_bytes, "done\n");
  EXPECT_EQ(r->stderr_bytes, "");
}

TEST_F(ScriptPath, SignalAndCannotStartAreDistinguishable) {
  script("dies", "kill -9 $$\n");
  const auto killed = run_process({"dies"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->signal, 9);
  EXPECT_EQ(killed->status_text(), "signal 9");

  const auto missing = run_process({"kestrune-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().error_number, ENOENT);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  tree_.text("notexec", "#!/bin/sh\n");  // present on PATH but not executable
  const auto denied = run_process({"notexec"});
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");

  EXPECT_FALSE(run_process({}).has_value());
}

// A limited run returns by its limit however the program holds on: by never ending or by
// printing without end; a child left holding the output ends when the program does. The
// program and its children are gone afterwards.
TEST_F(ScriptPath, LimitsEndTheProgramAndItsChildren) {
  using namespace std::chrono_literals;
  const auto pids = tree_ / "pids";
  script("hangs", "echo $$ >> " + pids.string() + "; printf partial; exec sleep 600\n");
  script("leaves-child", "sleep 600 & echo $! >> " + pids.string() + "; echo parent done\n");
  script("floods", "echo $$ >> " + pids.string() + "; exec cat /dev/zero\n");
  script("quick", "echo fine\n");
  struct Case {
    const char* program;
    bool timed_out, output_exceeded;
  } cases[] = {
      {"hangs", true, false},
      {"leaves-child", false, false},
      {"floods", false, true},
      {"quick", false, false},
  };
  ProcessOptions limited;
  limited.time_limit = 700ms;
  limited.output_limit = 1 << 20;
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_process({c.program}, limited);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.has_value()) << c.program;
    EXPECT_EQ(r->timed_out, c.timed_out) << c.program;
    EXPECT_EQ(r->output_exceeded, c.output_exceeded) << c.program;
    EXPECT_EQ(r->success(), !c.timed_out && !c.output_exceeded) << c.program;
    EXPECT_LT(took, 10s) << c.program;
  }
  EXPECT_EQ(run_process({"hangs"}, limited)->stdout_bytes, "partial");
  EXPECT_GE(run_process({"floods"}, limited)->stdout_bytes.size(), std::size_t{1} << 20);
  // Every process the scripts left running was killed with its group (a killed orphan
  // may stay a zombie for a moment until its new parent collects it).
  auto running = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) return false;
    const auto close = fields.rfind(')');
    return close == std::string::npos || fields.substr(close + 2, 1) != "Z";
  };
  std::ifstream in(pids);
  int count = 0;
  for (pid_t pid = 0; in >> pid; ++count) {
    for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(running(pid)) << "pid " << pid << " still runs";
  }
  EXPECT_GE(count, 4);
}

// The program that replaces the running one keeps the standard streams and nothing else;
// a start that fails leaves the process running with the reason.
TEST(ReplaceProcess, StartsTheProgramWithTheStandardStreamsOnly) {
  const auto run = kestrune::testing::run_in_child([] {
    const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    const std::string check = fmt::format(
        "[ -e /proc/self/fd/2 ] || exit 4; [ -e /proc/self/fd/{} ] && exit 3; exit 7", inherited);
    const StartError missing = replace_process("/kestrune-no-such-program", {});
    if (missing.message != "No such file or directory (os error 2)") return missing.message;
    replace_process("/bin/sh", {"sh", "-c", check});
    return std::string("not replaced");
  });
  EXPECT_EQ(run.text, "");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 7);
}

}  // namespace
}  // namespace kestrune::platform
