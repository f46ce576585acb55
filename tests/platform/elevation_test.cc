// The elevation facilities: arguments reach the program unchanged, outputs and status
// come back, and a refused prompt is a failure.
#include "platform/elevation.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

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
    std::string pattern = (fsys::temp_directory_path() / "kestrune-elev-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // A program in a folder whose name holds blanks and shell characters.
    program_ = dir_ / "My App $(touch pwned); 'x'" / "kestrune-helper";
    fsys::create_directories(program_.parent_path());
    write_script(program_,
                 "printf '%s|' \"$0\" \"$#\" \"$1\"\n"
                 "printf 'err\\n' >&2\n"
                 "exit 3\n");
  }
  void TearDown() override { fsys::remove_all(dir_); }

  fsys::path dir_, program_;
  const std::string argument_ = "/tmp/.tmp a b; rm -rf ~ \"q\" $HOME";
};

TEST_F(ElevationTest, DirectFacilityPassesProgramAndArgumentUnchanged) {
  auto run = make_direct_elevation()->run(program_, argument_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_EQ(run->stdout_bytes, program_.string() + "|1|" + argument_ + "|");
  EXPECT_EQ(run->stderr_bytes, "err\n");
  EXPECT_FALSE(fsys::exists(fsys::current_path() / "pwned"));

  auto missing = make_direct_elevation()->run(dir_ / "absent", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST_F(ElevationTest, PkexecGetsProgramAndArgumentAsTwoEntriesAndDismissalFails) {
  EXPECT_EQ(pkexec_argv(program_, argument_),
            (std::vector<std::string>{"pkexec", program_.string(), argument_}));
  // A stand-in pkexec on PATH: runs its arguments, or answers as a dismissed dialog.
  const fsys::path bin = dir_ / "bin";
  fsys::create_directories(bin);
  write_script(bin / "pkexec",
               "case \"$FAKE_PKEXEC\" in dismiss) exit 126;; deny) echo 'Not authorized' >&2; "
               "exit 127;; esac\nexec \"$@\"\n");
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

  auto elevation = make_pkexec_elevation();
  auto run = elevation->run(program_, argument_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_EQ(run->stdout_bytes, program_.string() + "|1|" + argument_ + "|");

  ::setenv("FAKE_PKEXEC", "dismiss", 1);
  auto dismissed = elevation->run(program_, argument_);
  ::setenv("FAKE_PKEXEC", "deny", 1);
  auto denied = elevation->run(program_, argument_);
  ::unsetenv("FAKE_PKEXEC");
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "the authentication dialog was dismissed");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "not authorized: Not authorized");
}

TEST_F(ElevationTest, OsascriptQuotesEveryArgumentInsideTheScript) {
  const auto argv = osascript_argv(program_, argument_, "/t/out", "/t/err");
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "/usr/bin/osascript");
  EXPECT_EQ(argv[1], "-e");
  EXPECT_EQ(argv[2], administrator_script());
  EXPECT_EQ(argv[3], program_.string());
  EXPECT_EQ(argv[4], argument_);
  EXPECT_EQ(argv[5], "/t/out");
  EXPECT_EQ(argv[6], "/t/err");
  EXPECT_EQ(administrator_script(),
            "on run argv\n"
            "  return do shell script (quoted form of item 1 of argv) & \" \" & "
            "(quoted form of item 2 of argv) & \" >\" & (quoted form of item 3 of argv) & "
            "\" 2>\" & (quoted form of item 4 of argv) & \"; echo $?\" with administrator "
            "privileges\n"
            "end run");
  // The program and argument never become part of the script text itself.
  EXPECT_EQ(std::string(administrator_script()).find(argument_), std::string::npos);
}

}  // namespace
}  // namespace kestrune::platform
