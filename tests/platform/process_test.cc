#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "engine/fs/temp_tree.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::TempTree;

// Puts a folder of scripts first on PATH for the test, restoring PATH afterwards.
class ScriptPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", (tree_.root().string() + ":" + saved_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }
  void script(const std::string& name, const std::string& body) {
    const auto p = tree_.text(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  TempTree tree_;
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

}  // namespace
}  // namespace kestrune::platform
