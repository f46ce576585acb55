// The elevation facilities: arguments reach the program unchanged, outputs and status
// come back, and a refused prompt is a failure.
#include "platform/elevation.h"
#include "platform/process.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fsys = std::filesystem;

void write_script(const fsys::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fsys::permissions(path, fsys::perms::owner_all);
}

class ElevationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program in a folder whose name holds blanks and shell characters.
    program_ = dir_ / "My App $(touch pwned); 'x'" / "kestrune-helper";
    fsys::create_directories(program_.parent_path());
    write_script(program_,
                 "printf '%s|' \"$0\" \"$#\" \"$1\"\n"
                 "printf 'err\\n' >&2\n"
                 "exit 3\n");
  }
  kestrune::testing::TempDir temp_;
  fsys::path dir_ = temp_.path(), program_;
  const std::string argument_ = "/tmp/.tmp a b; rm -rf ~ \"q\" $HOME";
};

TEST_F(ElevationTest, DirectFacilityPassesProgramAndArgumentUnchanged) {
  auto run = make_direct_elevation()->run(program_, argument_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_EQ(run->stdout_bytes, program_.string() + "|1|" + argument_ + "|");
  EXPECT_EQ(run->stderr_bytes, "err\n");
  EXPECT_FALSE(fsys::exists(fsys::current_path() / "pwned"));

  auto several = make_direct_elevation()->run_with_arguments(program_, {argument_, ""});
  ASSERT_TRUE(several) << several.error();
  EXPECT_EQ(several->stdout_bytes, program_.string() + "|2|" + argument_ + "|");

  auto missing = make_direct_elevation()->run(dir_ / "absent", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// pkexec comes from fixed system folders: a program of that name planted in a folder of
// the search path is never started as the password prompt.
TEST_F(ElevationTest, PkexecIsTakenFromSystemFoldersNeverFromTheSearchPath) {
  const fsys::path planted = dir_ / "planted";
  fsys::create_directories(planted);
  write_script(planted / "pkexec", "touch \"$0.ran\"\nexec \"$@\"\n");
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (planted.string() + ":" + saved_path).c_str(), 1);

  // A stand-in in a folder given as a system folder: runs its arguments, or answers as a
  // dismissed or refused dialog.
  const fsys::path system = dir_ / "system";
  fsys::create_directories(system);
  write_script(system / "pkexec",
               "case \"$FAKE_PKEXEC\" in dismiss) exit 126;; deny) echo 'Not authorized' >&2; "
               "exit 127;; esac\nexec \"$@\"\n");
  EXPECT_EQ(find_pkexec({dir_ / "absent", system}), system / "pkexec");
  EXPECT_EQ(pkexec_argv(system / "pkexec", program_, {argument_}),
            (std::vector<std::string>{(system / "pkexec").string(), program_.string(), argument_}));

  auto elevation = make_pkexec_elevation({dir_ / "absent", system});
  auto run = elevation->run(program_, argument_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_EQ(run->stdout_bytes, program_.string() + "|1|" + argument_ + "|");
  // Several arguments, the empty one too, each arrive as one.
  auto several = elevation->run_with_arguments(program_, {"", argument_, "x"});
  ASSERT_TRUE(several) << several.error();
  EXPECT_EQ(several->stdout_bytes, program_.string() + "|3||");

  ::setenv("FAKE_PKEXEC", "dismiss", 1);
  auto dismissed = elevation->run(program_, argument_);
  ::setenv("FAKE_PKEXEC", "deny", 1);
  auto denied = elevation->run(program_, argument_);
  ::unsetenv("FAKE_PKEXEC");
  auto none = make_pkexec_elevation({dir_ / "absent"})->run(program_, argument_);
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "the authentication dialog was dismissed");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "not authorized: Not authorized");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "pkexec not found in " + (dir_ / "absent").string());
  EXPECT_FALSE(fsys::exists(planted / "pkexec.ran"));
}

TEST_F(ElevationTest, OsascriptPassesEveryTextAsAnArgumentOfAFixedScript) {
  const auto argv = osascript_argv(program_, {argument_, "b"});
  EXPECT_EQ(argv, (std::vector<std::string>{
                      "/usr/bin/osascript", "-e", std::string(administrator_script()),
                      std::string(administrator_shell_script()), std::to_string(::getuid()),
                      program_.string(), argument_, "b"}));
  EXPECT_EQ(administrator_script(),
            "on run argv\n"
            "  set command to \"/bin/sh -c \" & (quoted form of item 1 of argv) & \" sh\"\n"
            "  repeat with i from 2 to count of argv\n"
            "    set command to command & \" \" & (quoted form of item i of argv)\n"
            "  end repeat\n"
            "  return do shell script command with administrator privileges without altering "
            "line endings\n"
            "end run");
}

// The root shell's script, run here by /bin/sh as root would run it: the program gets its
// texts unchanged and the invoking user's id as pkexec hands it on, binary outputs come back
// exactly, and the outputs never pass through a file of a folder the user owns.
TEST_F(ElevationTest, AdministratorShellScriptAnswersStatusAndBothOutputsThroughItsOwnOutput) {
  write_script(program_,
               "printf '%s|' \"$0\" \"$#\" \"$1\" \"$PKEXEC_UID\"\n"
               "printf 'a\\000b\\377\\n\\n-\\n' \n"
               "printf 'err\\n' >&2\n"
               "exit 3\n");
  // Links planted in the user's temporary folder, which the script must not use.
  const fsys::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  const fsys::path user_tmp = dir_ / "user-tmp";
  fsys::create_directories(user_tmp);
  fsys::create_symlink(victim, user_tmp / "stdout");
  fsys::create_symlink(victim, user_tmp / "stderr");
  ::setenv("TMPDIR", user_tmp.c_str(), 1);

  auto shell = run_process({"/bin/sh", "-c", std::string(administrator_shell_script()), "sh", "501",
                            program_.string(), argument_});
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(shell) << shell.error().message;
  ASSERT_TRUE(shell->success()) << shell->stderr_bytes;
  EXPECT_EQ(shell->stderr_bytes, "");
  auto run = parse_administrator_answer(shell->stdout_bytes);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_EQ(run->stdout_bytes,
            program_.string() + "|1|" + argument_ + "|501|" + std::string("a\0b\xff\n\n-\n", 8));
  EXPECT_EQ(run->stderr_bytes, "err\n");
  // The same answer as osascript hands it on, with its own final line break.
  auto again = parse_administrator_answer(shell->stdout_bytes + "\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stdout_bytes, run->stdout_bytes);

  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_FALSE(fsys::exists(fsys::current_path() / "pwned"));
  for (const auto& entry : fsys::directory_iterator("/tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("kestrune-elevate."))
        << entry.path() << " was left behind";
  }

  for (const std::string bad : {"", "3", "x\nAAAA\n-\n", "0\nAA*A\n-\n", "0\nAAAA\n"}) {
    EXPECT_FALSE(parse_administrator_answer(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrune::platform
