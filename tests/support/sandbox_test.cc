// The sandbox of the root tests: inside it only its own tmpfs can be written; every other
// mount of the machine is read-only there, and stays writable outside.
#include "support/sandbox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace kestrune::testing {
namespace {

namespace stdfs = std::filesystem;

// 0 when a file could be made at `path`, else the error.
int make_file(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

TEST(Sandbox, OnlyItsOwnFolderCanBeWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts are made as root";
  TempDir outside;
  const auto run = in_sandbox([&](const stdfs::path& box) -> std::string {
    return platform::os_error_text(make_file(outside / "from-the-sandbox")) + " | " +
           platform::os_error_text(make_file(box / "inside"));
  });
  if (run.text == kNoSandbox) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run.text, platform::os_error_text(EROFS) + " | " + platform::os_error_text(0));
  EXPECT_FALSE(stdfs::exists(outside / "from-the-sandbox"));
  EXPECT_EQ(make_file(outside / "from-outside"), 0);
}

}  // namespace
}  // namespace kestrune::testing
