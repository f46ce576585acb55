// Installation over a fake installed bundle in a temporary install prefix.
#include "shell/plugins/updater/installer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

std::vector<std::string> leftovers(const stdfs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".kestrune-")) found.push_back(name);
  }
  for (const auto& entry : stdfs::directory_iterator(stdfs::temp_directory_path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".kestrune-backup-") || name.starts_with(".kestrune-update-")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::permissions(dir_.path(), stdfs::perms(0755));
    // A temporary folder of this test's own, where the installation falls back to when the
    // bundle's folder may not be written; world-writable like the system's.
    stdfs::create_directories(tmp_);
    stdfs::permissions(tmp_, stdfs::perms(01777));
    setenv("TMPDIR", tmp_.c_str(), 1);
    testing::make_bundle(bundle_, "0.1.0");
    before_ = testing::tree(bundle_);
  }
  std::vector<std::uint8_t> archive(const json& entries) {
    stdfs::path file = work_ / "update.tar.gz";
    testing::make_tar(file, entries);
    return testing::read_bytes(file);
  }
  void expect_old_bundle() {
    EXPECT_EQ(testing::tree(bundle_), before_);
    EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.1.0\n");
  }

  void TearDown() override { unsetenv("TMPDIR"); }

  TempDir dir_;
  TempDir work_;
  stdfs::path tmp_ = dir_ / "tmp";
  stdfs::path bundle_ = dir_ / "prefix/Kestrune $(touch pwned) 'x'";
  std::vector<std::string> before_;
};

AdminRunner refusing_admin(int* calls) {
  return [calls](const std::string&,
                 const std::vector<std::string>&) -> std::expected<int, std::string> {
    ++*calls;
    return 126;  // the prompt was dismissed
  };
}

TEST_F(Installer, ReplacesTheBundleAndRemovesTheTemporaryFolders) {
  int admin_calls = 0;
  stdfs::permissions(bundle_, stdfs::perms(0751));
  auto result = install_archive(archive(testing::release_entries("0.2.0")), bundle_,
                                refusing_admin(&admin_calls));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(admin_calls, 0);
  // The bundle keeps its mode, not the private one of a temporary folder.
  EXPECT_EQ(stdfs::status(bundle_).permissions(), stdfs::perms(0751));
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_FALSE(stdfs::exists(bundle_ / "share/kestrune/old-only"));
  EXPECT_TRUE(stdfs::exists(bundle_ / "share/kestrune/rules/cache_rules.yaml"));
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(testing::tree(bundle_.parent_path()).front(), bundle_.filename().string());
}

TEST_F(Installer, LeavesTheBundleAloneWhenTheArchiveIsRefused) {
  int admin_calls = 0;
  json hostile = testing::release_entries("0.2.0");
  hostile.push_back({{"name", "kestrune-0.2.0/../../../escaped"}, {"data", "x"}});
  auto result = install_archive(archive(hostile), bundle_, refusing_admin(&admin_calls));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("has a `..` component"), std::string::npos) << result.error();
  expect_old_bundle();
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(
      testing::tree(dir_ / "prefix"),
      (std::vector<std::string>{bundle_.filename().string(), bundle_.filename().string() + "/bin",
                                bundle_.filename().string() + "/bin/kestrune",
                                bundle_.filename().string() + "/share",
                                bundle_.filename().string() + "/share/kestrune",
                                bundle_.filename().string() + "/share/kestrune/old-only"}));
}

TEST_F(Installer, RefusesAMissingBundleAndSharedPrefixes) {
  auto missing = install_archive(archive(testing::release_entries("0.2.0")), dir_ / "prefix/none",
                                 AdminRunner{});
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(leftovers(dir_ / "prefix"), std::vector<std::string>{});

  for (const char* shared : {"/usr", "/usr/local/", "/"}) {
    auto refused =
        install_archive(archive(testing::release_entries("0.2.0")), shared, AdminRunner{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("which an update cannot replace"), std::string::npos);
  }
}

// The administrator route needs an account that may not write the bundle's folder. As root
// the test runs the installation with the effective id of "nobody"; the stand-in for the
// password prompt runs the command with the real id again.
class AdministratorRoute : public Installer {
 protected:
  void SetUp() override {
    Installer::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take away and give back rights";
    stdfs::permissions(work_.path(), stdfs::perms(0755));
  }
  template <class F>
  auto as_nobody(F&& f) {
    EXPECT_EQ(seteuid(65534), 0);
    auto result = f();
    EXPECT_EQ(seteuid(0), 0);
    return result;
  }

  std::vector<std::vector<std::string>> calls_;
  AdminRunner granting_admin() {
    return [this](const std::string& program,
                  const std::vector<std::string>& args) -> std::expected<int, std::string> {
      std::vector<std::string> call = {program};
      call.insert(call.end(), args.begin(), args.end());
      calls_.push_back(call);
      pid_t pid = fork();
      if (pid == 0) {
        if (setresuid(0, 0, 0) != 0) _exit(111);
        std::vector<char*> argv;
        for (auto& a : call) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(112);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    };
  }
};

TEST_F(AdministratorRoute, MovesTheNewBundleIntoPlaceWithBothPathsAsArguments) {
  auto bytes = archive(testing::release_entries("0.2.0"));
  auto result = as_nobody([&] { return install_archive(bytes, bundle_, granting_admin()); });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(calls_.size(), 1u);
  const auto& call = calls_.front();
  ASSERT_EQ(call.size(), 7u);
  EXPECT_EQ(call[0], "/bin/sh");
  EXPECT_EQ(call[1], "-c");
  EXPECT_EQ(call[4], bundle_.string());  // literal, one argument, never part of the script
  EXPECT_EQ(call[2].find(bundle_.filename().string()), std::string::npos);
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_FALSE(stdfs::exists(bundle_.parent_path() / "pwned"));
  EXPECT_FALSE(stdfs::exists("pwned"));
  EXPECT_EQ(testing::tree(bundle_.parent_path()).front(), bundle_.filename().string());
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
}

// The system's temporary folder often lies on another file system (a tmpfs), where the
// move of the bundle fails as cross-device rather than for want of rights.
TEST_F(AdministratorRoute, TemporaryFolderOnAnotherFileSystemStillAsksForRights) {
  struct stat shm {
  }, here{};
  if (stat("/dev/shm", &shm) != 0 || stat(dir_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  std::string pattern = "/dev/shm/kestrune-updater-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  stdfs::path other_tmp = pattern;
  stdfs::permissions(other_tmp, stdfs::perms(01777));
  setenv("TMPDIR", other_tmp.c_str(), 1);

  auto bytes = archive(testing::release_entries("0.2.0"));
  auto result = as_nobody([&] { return install_archive(bytes, bundle_, granting_admin()); });
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
  stdfs::remove_all(other_tmp);
}

TEST_F(AdministratorRoute, CancellingThePromptKeepsTheOldBundle) {
  int admin_calls = 0;
  auto bytes = archive(testing::release_entries("0.2.0"));
  auto result =
      as_nobody([&] { return install_archive(bytes, bundle_, refusing_admin(&admin_calls)); });
  EXPECT_EQ(admin_calls, 1);
  EXPECT_EQ(result.error(), "Failed to move the new app into place");
  expect_old_bundle();
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::updater
