// Installation over a fake installed bundle in a temporary install prefix.
#include "updater/installer.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using kestrune::testing::TempDir;
using nlohmann::json;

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

  std::expected<void, std::string> install(const std::vector<std::uint8_t>& bytes,
                                           std::shared_ptr<platform::Elevation> elevation,
                                           std::string_view version = "0.2.0",
                                           std::uint64_t max_unpacked = 1 << 20) {
    return install_archive(bytes, InstallTarget{bundle_, parse_semver(version).value(),
                                                std::move(elevation), max_unpacked});
  }

  TempDir dir_;
  TempDir work_;
  stdfs::path tmp_ = dir_ / "tmp";
  stdfs::path bundle_ = dir_ / "prefix/Kestrune $(touch pwned) 'x'";
  std::vector<std::string> before_;
};

using testing::StandInPrompt;

TEST_F(Installer, ReplacesTheBundleAndRemovesTheTemporaryFolders) {
  auto prompt = std::make_shared<StandInPrompt>(false);
  stdfs::permissions(bundle_, stdfs::perms(0751));
  auto result = install(archive(testing::release_entries("0.2.0")), prompt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(prompt->calls.empty());
  // The bundle keeps its mode, not the private one of a temporary folder.
  EXPECT_EQ(stdfs::status(bundle_).permissions(), stdfs::perms(0751));
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_FALSE(stdfs::exists(bundle_ / "share/kestrune/old-only"));
  EXPECT_TRUE(stdfs::exists(bundle_ / "share/kestrune/rules/cache_rules.yaml"));
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(testing::tree(bundle_.parent_path()).front(), bundle_.filename().string());
}

// The bundle's place is never empty while the installation replaces it: another thread
// keeps looking up a program inside it.
TEST_F(Installer, TheBundleIsThereAtEveryMomentOfTheSwap) {
  auto prompt = std::make_shared<StandInPrompt>(false);
  const auto bytes = archive(testing::release_entries("0.2.0"));
  std::atomic<bool> done = false;
  std::atomic<long> checks = 0, missing = 0;
  std::thread watcher([&] {
    while (!done) {
      struct stat st {};
      if (stat((bundle_ / "bin/kestrune").c_str(), &st) != 0) ++missing;
      ++checks;
    }
  });
  auto result = install(bytes, prompt);
  done = true;
  watcher.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
}

TEST_F(Installer, LeavesTheBundleAloneWhenTheArchiveIsRefused) {
  json hostile = testing::release_entries("0.2.0");
  hostile.push_back({{"name", "kestrune-0.2.0/../../../escaped"}, {"data", "x"}});
  auto result = install(archive(hostile), std::make_shared<StandInPrompt>(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("has a `..` component"), std::string::npos) << result.error();
  expect_old_bundle();
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(
      testing::tree(dir_ / "prefix"),
      (std::vector<std::string>{bundle_.filename().string(), bundle_.filename().string() + "/bin",
                                bundle_.filename().string() + "/bin/kestrune",
                                bundle_.filename().string() + "/kestrune-bundle.json",
                                bundle_.filename().string() + "/share",
                                bundle_.filename().string() + "/share/kestrune",
                                bundle_.filename().string() + "/share/kestrune/old-only"}));
}

// Before the swap the unpacked update must be a whole bundle of the offered version;
// otherwise the old bundle stays as it was.
TEST_F(Installer, RefusesAnUpdateThatIsNotAWholeBundleOfTheOfferedVersion) {
  const std::string top = "kestrune-0.2.0/";
  auto without = [&](std::string_view name) {
    json entries = json::array();
    for (const json& e : testing::release_entries("0.2.0")) {
      if (e["name"] != top + std::string(name)) entries.push_back(e);
    }
    return entries;
  };
  auto replaced = [&](std::string_view name, json entry) {
    json entries = without(name);
    entry["name"] = top + std::string(name);
    entries.push_back(entry);
    return entries;
  };
  struct Case {
    const char* what;
    json entries;
    std::string error;
  };
  const Case cases[] = {
      {"empty archive", json::array(),
       "the update is not a Kestrune bundle: it holds no kestrune-bundle.json"},
      {"only a top folder", json::array({{{"name", "kestrune-0.2.0/"}, {"type", "dir"}}}),
       "the update is not a Kestrune bundle: it holds no kestrune-bundle.json"},
      {"no manifest", without("kestrune-bundle.json"),
       "the update is not a Kestrune bundle: it holds no kestrune-bundle.json"},
      {"manifest of another version",
       replaced("kestrune-bundle.json", {{"data", testing::manifest_text("0.3.0")}}),
       "the update's bundle is version 0.3.0, not the offered 0.2.0"},
      {"manifest as a link",
       replaced("kestrune-bundle.json", {{"type", "symlink"}, {"link", "bin/kestrune"}}),
       "the update is not a Kestrune bundle: its kestrune-bundle.json cannot be read: Too many "
       "levels of symbolic links (os error 40)"},
      {"named file missing", without("share/kestrune/rules/cache_rules.yaml"),
       "the update's bundle lacks `share/kestrune/rules/cache_rules.yaml`, which its "
       "kestrune-bundle.json names"},
      {"program not executable", replaced("bin/kestrune", {{"data", "x"}, {"mode", 0644}}),
       "the update's bin/kestrune is not an executable file"},
      {"program a link",
       replaced("bin/kestrune", {{"type", "symlink"}, {"link", "../kestrune-bundle.json"}}),
       "the update's bin/kestrune is not an executable file"},
  };
  for (const Case& c : cases) {
    auto result = install(archive(c.entries), nullptr);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    expect_old_bundle();
    EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{}) << c.what;
  }
}

// A program copied by hand into a shared folder (~/.local/bin, ~/bin, /opt/bin) or run
// from the build tree is not a bundle: the folder above it holds other programs' files.
TEST_F(Installer, NeverReplacesAFolderWithoutTheManifest) {
  TempDir home;
  const stdfs::path local = home / ".local";
  testing::write_file(local / "bin/kestrune", "#!/bin/sh\necho 0.1.0\n");
  testing::write_file(local / "bin/other-tool", "another program");
  testing::write_file(local / "share/other/data", "its data");
  const auto before = testing::tree(home.path());
  for (const stdfs::path& folder : {local, home.path(), stdfs::path(KESTRUNE_BINARY_DIR)}) {
    auto result =
        install_archive(archive(testing::release_entries("0.2.0")),
                        InstallTarget{folder, parse_semver("0.2.0").value(), nullptr, 1 << 20});
    ASSERT_FALSE(result.has_value()) << folder;
    EXPECT_EQ(result.error(),
              folder.string() +
                  " is not an installed Kestrune bundle (it holds no kestrune-bundle.json), so an "
                  "update cannot replace it; install Kestrune with `cmake --install` to update it "
                  "in place");
  }
  EXPECT_EQ(testing::tree(home.path()), before);
  auto missing = install_archive(archive(testing::release_entries("0.2.0")),
                                 InstallTarget{dir_ / "prefix/none", {}, nullptr, 1 << 20});
  EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos);
}

// A full disk while unpacking: every failed write is a failure, the extraction folder goes
// and the old bundle stays whole. The bundle lies on a small tmpfs of its own, mounted in
// a private mount namespace of a child process.
TEST_F(Installer, DiskFullWhileUnpackingFailsAndKeepsTheOldBundle) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  json entries = testing::release_entries("0.2.0");
  entries.push_back({{"name", "kestrune-0.2.0/bin/huge"}, {"zeros", 12'000'000}});
  const auto bytes = archive(entries);
  const std::string out =
      kestrune::testing::in_sandbox(
          [&](const stdfs::path& mount_point) -> std::string {
            const stdfs::path bundle = mount_point / "lib/kestrune";
            testing::make_bundle(bundle, "0.1.0");
            auto before = testing::tree(mount_point);
            auto result =
                install_archive(bytes, InstallTarget{bundle, parse_semver("0.2.0").value(), nullptr,
                                                     std::uint64_t{1} << 30});
            std::string out = result ? "installed" : result.error();
            out += "\n" + testing::run_program(bundle / "bin/kestrune");
            out += testing::tree(mount_point) == before ? "unchanged" : "changed";
            return out;
          },
          "size=8m")
          .text;
  EXPECT_TRUE(
      out.starts_with("not enough free space to unpack the update: "
                      "`kestrune-0.2.0/bin/huge` needs 12000000 bytes, "))
      << out;
  EXPECT_TRUE(out.ends_with(" are free\n0.1.0\nunchanged")) << out;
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
    install_helper(bundle_);
    before_ = testing::tree(bundle_);
  }
  // The installed bundle's own helper program runs the administrator step.
  static void install_helper(const stdfs::path& bundle) {
    stdfs::copy_file(stdfs::path(KESTRUNE_BINARY_DIR) / "bin/kestrune-helper",
                     bundle / "bin/kestrune-helper", stdfs::copy_options::overwrite_existing);
    stdfs::permissions(bundle / "bin/kestrune-helper", stdfs::perms(0755));
  }
  template <class F>
  auto as_nobody(F&& f) {
    EXPECT_EQ(seteuid(65534), 0);
    auto result = f();
    EXPECT_EQ(seteuid(0), 0);
    return result;
  }

  // Runs `body` with an installed bundle (the real helper in it) and a temporary folder of
  // its own on a tmpfs in a private mount namespace, so that what root removes is the
  // sandbox's only; the installation runs as "nobody". Answers what `body` answered.
  static std::string in_prefix_sandbox(
      const std::function<std::string(const stdfs::path& bundle, const stdfs::path& tmp)>& body,
      const char* options = "size=64m,mode=0755") {
    return kestrune::testing::in_sandbox(
               [&](const stdfs::path& mount_point) -> std::string {
                 const stdfs::path tmp = mount_point / "tmp";
                 stdfs::create_directories(tmp);
                 stdfs::permissions(tmp, stdfs::perms(01777));
                 setenv("TMPDIR", tmp.c_str(), 1);
                 const stdfs::path bundle = mount_point / "prefix/lib/kestrune";
                 testing::make_bundle(bundle, "0.1.0");
                 install_helper(bundle);
                 return body(bundle, tmp);
               },
               options)
        .text;
  }
  static std::expected<void, std::string> install_as_nobody(
      const std::vector<std::uint8_t>& bytes, const stdfs::path& bundle,
      std::shared_ptr<platform::Elevation> prompt, std::string_view version = "0.2.0") {
    if (seteuid(65534) != 0) return std::unexpected(std::string("seteuid failed"));
    auto result = install_archive(
        bytes, InstallTarget{bundle, parse_semver(version).value(), std::move(prompt), 1 << 20});
    if (seteuid(0) != 0) return std::unexpected(std::string("seteuid failed"));
    return result;
  }
  static std::string work_folders(const stdfs::path& dir) {
    std::string names;
    for (const auto& entry : stdfs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(".kestrune-")) {
        names += entry.path().filename().string() + " ";
      }
    }
    return names;
  }

  std::shared_ptr<StandInPrompt> prompt_ = std::make_shared<StandInPrompt>(true);
};

TEST_F(AdministratorRoute, MovesTheNewBundleIntoPlaceWithBothPathsAsArguments) {
  auto bytes = archive(testing::release_entries("0.2.0"));
  auto result = as_nobody([&] { return install(bytes, prompt_); });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(prompt_->calls.size(), 1u);
  const auto& call = prompt_->calls.front();
  // The old bundle's own helper, never a program of the unpacked update; the paths
  // literal, one argument each.
  ASSERT_EQ(call.size(), 6u);
  EXPECT_EQ(call[0], (bundle_ / "bin/kestrune-helper").string());
  EXPECT_EQ(call[1], "--install-bundle");
  EXPECT_EQ(call[2], bundle_.string());
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_FALSE(stdfs::exists(bundle_.parent_path() / "pwned"));
  EXPECT_FALSE(stdfs::exists("pwned"));
  EXPECT_EQ(testing::tree(bundle_.parent_path()).front(), bundle_.filename().string());
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
  // The account that unpacked the update must not own what root put in place: the new
  // bundle, its helper included, belongs to whoever owned the old one.
  for (const auto& entry : stdfs::recursive_directory_iterator(bundle_)) {
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
    EXPECT_EQ(st.st_gid, 0u) << entry.path();
  }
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
  TempDir other_dir("/dev/shm");
  const stdfs::path& other_tmp = other_dir.path();
  stdfs::permissions(other_tmp, stdfs::perms(01777));
  setenv("TMPDIR", other_tmp.c_str(), 1);

  auto bytes = archive(testing::release_entries("0.2.0"));
  auto result = as_nobody([&] { return install(bytes, prompt_); });
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(prompt_->calls.size(), 1u);
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
}

// Another process of the same account rewrites the unpacked helper while the password
// prompt is up. Root must install only the bytes that were verified: the installation
// fails and the old bundle, root's own in a root-owned prefix, stays as it was. Runs in a
// private mount namespace on a tmpfs, the installation as "nobody".
TEST_F(AdministratorRoute, RootInstallsOnlyTheVerifiedBytes) {
  json entries = testing::release_entries("0.2.0");
  entries.push_back({{"name", "kestrune-0.2.0/bin/kestrune-helper"},
                     {"data", "#!/bin/sh\necho helper 0.2.0\n"},
                     {"mode", 0755}});
  const auto bytes = archive(entries);
  const std::string out = in_prefix_sandbox(
      [&](const stdfs::path& bundle, const stdfs::path& tmp) -> std::string {
        const stdfs::path prefix = bundle.parent_path().parent_path();
        const auto before = testing::tree(prefix);

        // The stand-in prompt: while it "waits for the password", a process of the
        // installing account plants a script in every unpacked update it can reach.
        auto prompt = std::make_shared<StandInPrompt>(true, [&] {
          pid_t planter = fork();
          if (planter == 0) {
            if (setresuid(65534, 65534, 65534) != 0) _exit(111);
            for (const stdfs::path& base : {tmp, bundle.parent_path()}) {
              std::error_code ec;
              for (stdfs::recursive_directory_iterator it(
                       base, stdfs::directory_options::skip_permission_denied, ec);
                   !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->path().filename() != "kestrune-helper") continue;
                std::ofstream(it->path(), std::ios::trunc) << "#!/bin/sh\necho planted\n";
              }
            }
            _exit(0);
          }
          waitpid(planter, nullptr, 0);
        });
        auto result = install_as_nobody(bytes, bundle, prompt);
        std::string text = result ? "installed" : result.error();
        text += "\n" + testing::run_program(bundle / "bin/kestrune");
        text += testing::tree(prefix) == before ? "unchanged" : "changed";
        return text;
      },
      "size=16m,mode=0755");
  EXPECT_EQ(out,
            "Failed to move the new app into place: `bin/kestrune-helper` changed after it was "
            "verified\n0.1.0\nunchanged");
}

TEST_F(AdministratorRoute, CancellingThePromptKeepsTheOldBundle) {
  auto refusing = std::make_shared<StandInPrompt>(false);
  auto bytes = archive(testing::release_entries("0.2.0"));
  auto result = as_nobody([&] { return install(bytes, refusing); });
  EXPECT_EQ(refusing->calls.size(), 1u);
  EXPECT_EQ(result.error(), "Failed to move the new app into place");
  expect_old_bundle();
  EXPECT_EQ(leftovers(bundle_.parent_path()), std::vector<std::string>{});
}

// While the password prompt is up, a process of the installing account puts something
// else in place of an unpacked file: a folder of hard links to one large file, a link, a
// FIFO, a larger file. Root must fail that file before writing a byte of it, so the
// sandbox's used space never grows by more than the verified bytes, and its staging
// folder must go. Runs on a tmpfs in a private mount namespace, the installation as
// "nobody".
TEST_F(AdministratorRoute, RootCopiesNothingButTheVerifiedBytes) {
  const auto bytes = archive(testing::release_entries("0.2.0"));
  const std::string rules = "share/kestrune/rules/cache_rules.yaml";
  struct Case {
    const char* what;
    std::function<void(const stdfs::path& file, const stdfs::path& tmp)> plant;
  };
  const Case cases[] = {
      {"a folder of hard links",
       [](const stdfs::path& file, const stdfs::path& tmp) {
         testing::write_file(tmp / "big", std::string(512 << 10, 'x'));
         stdfs::remove(file);
         stdfs::create_directory(file);
         for (int i = 0; i < 64; ++i)
           stdfs::create_hard_link(tmp / "big", file / std::to_string(i));
       }},
      {"a link",
       [](const stdfs::path& file, const stdfs::path& tmp) {
         testing::write_file(tmp / "same", "version: 2\n");
         stdfs::remove(file);
         stdfs::create_symlink(tmp / "same", file);
       }},
      {"a FIFO",
       [](const stdfs::path& file, const stdfs::path&) {
         stdfs::remove(file);
         mkfifo(file.c_str(), 0644);
       }},
      {"a larger file",
       [](const stdfs::path& file, const stdfs::path&) {
         std::ofstream(file, std::ios::app) << std::string(16 << 20, 'x');
       }},
  };
  for (const Case& c : cases) {
    const std::string out = in_prefix_sandbox(
        [&](const stdfs::path& bundle, const stdfs::path& tmp) -> std::string {
          const stdfs::path prefix = bundle.parent_path().parent_path();
          const stdfs::path mount_point = prefix.parent_path();
          const auto before = testing::tree(prefix);
          auto used = [&] {
            struct statvfs st {};
            statvfs(mount_point.c_str(), &st);
            return static_cast<long long>((st.f_blocks - st.f_bfree) * st.f_frsize);
          };
          // The most the sandbox held while root's step ran, over what it held once
          // the file was planted.
          std::atomic<bool> watching = false, done = false;
          std::atomic<long long> peak = 0, planted = 0;
          std::thread watcher([&] {
            while (!done) {
              if (watching) peak = std::max(peak.load(), used());
            }
          });
          auto prompt = std::make_shared<StandInPrompt>(true, [&] {
            pid_t planter = fork();
            if (planter == 0) {
              if (setresuid(65534, 65534, 65534) != 0) _exit(111);
              for (const auto& work : stdfs::directory_iterator(tmp)) {
                if (stdfs::exists(work.path() / "bundle" / rules)) {
                  c.plant(work.path() / "bundle" / rules, tmp);
                }
              }
              _exit(0);
            }
            waitpid(planter, nullptr, 0);
            planted = used();
            peak = planted.load();
            watching = true;
          });
          auto result = install_as_nobody(bytes, bundle, prompt);
          done = true;
          watcher.join();
          std::string text = result ? "installed" : result.error();
          text += "\n" + testing::run_program(bundle / "bin/kestrune");
          text += testing::tree(prefix) == before ? "unchanged" : "changed";
          // A few pages for the small verified files, never the planted megabytes.
          const long long grew = peak - planted;
          if (grew > (256 << 10)) text += fmt::format("\nroot wrote {} bytes", grew);
          return text;
        },
        "size=64m,mode=0755");
    EXPECT_EQ(out,
              "Failed to move the new app into place: `share/kestrune/rules/cache_rules.yaml` "
              "changed after it was verified\n0.1.0\nunchanged")
        << c.what;
  }
}

// The entry list reaches root whatever the bundle's size.
TEST_F(AdministratorRoute, InstallsABundleOfTenThousandFiles) {
  json entries = testing::release_entries("0.2.0");
  for (int i = 0; i < 10'000; ++i) {
    entries.push_back({{"name", fmt::format("kestrune-0.2.0/share/kestrune/many/file-{:05}", i)},
                       {"data", std::to_string(i)}});
  }
  const auto bytes = archive(entries);
  const std::string out = in_prefix_sandbox(
      [&](const stdfs::path& bundle, const stdfs::path&) -> std::string {
        auto result = install_as_nobody(bytes, bundle, prompt_);
        if (!result) return result.error();
        std::size_t files = 0;
        for (const auto& entry : stdfs::directory_iterator(bundle / "share/kestrune/many")) {
          files += entry.is_regular_file();
        }
        return fmt::format("{}{} files, the last {}; left: {}",
                           testing::run_program(bundle / "bin/kestrune"), files,
                           testing::read_file(bundle / "share/kestrune/many/file-09999"),
                           work_folders(bundle.parent_path()));
      },
      "size=256m,mode=0755");
  EXPECT_EQ(out, "0.2.0\n10000 files, the last 9999; left: ");
}

// The command on the path leads into the bundle at every moment of the swap: another
// process keeps resolving it while root's step runs.
TEST_F(AdministratorRoute, TheCommandResolvesAtEveryMomentOfTheSwap) {
  const auto bytes = archive(testing::release_entries("0.2.0"));
  const std::string out =
      in_prefix_sandbox([&](const stdfs::path& bundle, const stdfs::path&) -> std::string {
        const stdfs::path command = bundle.parent_path().parent_path() / "bin/kestrune";
        stdfs::create_directories(command.parent_path());
        stdfs::create_symlink("../lib/kestrune/bin/kestrune", command);
        std::atomic<bool> done = false;
        std::atomic<long> checks = 0, dangling = 0;
        std::thread watcher([&] {
          while (!done) {
            struct stat st {};
            if (stat(command.c_str(), &st) != 0) ++dangling;
            ++checks;
          }
        });
        auto result = install_as_nobody(bytes, bundle, prompt_);
        done = true;
        watcher.join();
        if (!result) return result.error();
        return fmt::format("{}dangling {} times{}", testing::run_program(command), dangling.load(),
                           checks > 0 ? "" : ", never checked");
      });
  EXPECT_EQ(out, "0.2.0\ndangling 0 times");
}

// The application ends while the password prompt is up: its unpacked update stays in the
// temporary folder until the next start removes it. Folders of other accounts and folders
// without the marker stay.
TEST_F(AdministratorRoute, NextStartRemovesTheUnpackedUpdateLeftInTheTemporaryFolder) {
  auto bytes = archive(testing::release_entries("0.2.0"));
  pid_t child = fork();
  if (child == 0) {
    if (seteuid(65534) != 0) _exit(111);
    auto dying = std::make_shared<StandInPrompt>(true, [] { raise(SIGKILL); });
    install(bytes, dying);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(leftovers(bundle_.parent_path()).empty());
  stdfs::create_directories(tmp_ / ".kestrune-update-unmarked/bundle");
  stdfs::create_directories(tmp_ / ".kestrune-update-roots");
  testing::write_file(tmp_ / ".kestrune-update-roots/.kestrune-updater", "");
  as_nobody([&] {
    remove_install_leftovers(bundle_);
    return 0;
  });
  auto left = leftovers(bundle_.parent_path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{(tmp_ / ".kestrune-update-roots").string(),
                                            (tmp_ / ".kestrune-update-unmarked").string()}));
  expect_old_bundle();
}

// The macOS route: the administrator shell script that osascript runs through /bin/sh,
// run here with /bin/sh as root, starts the installed helper's mode and hands back its
// answer.
class ShellScriptPrompt : public platform::Elevation {
 public:
  std::function<void()> before;
  std::expected<platform::ElevatedRun, std::string> run(const stdfs::path& program,
                                                        const std::string& argument) override {
    return run_with_arguments(program, {argument});
  }
  std::expected<platform::ElevatedRun, std::string> run_with_arguments(
      const stdfs::path& program, const std::vector<std::string>& arguments) override {
    // osascript's own part is the AppleScript; what it runs is "/bin/sh -c" and the rest.
    std::vector<std::string> argv = platform::osascript_argv(program, arguments);
    argv.erase(argv.begin(), argv.begin() + 3);
    argv.insert(argv.begin(), {"/bin/sh", "-c"});
    argv.insert(argv.begin() + 3, "sh");
    if (before) before();
    const std::string answer = testing::run_as_root(argv, 1).second;
    return platform::parse_administrator_answer(answer);
  }
};

TEST_F(AdministratorRoute, TheMacOSShellScriptRunsTheInstalledHelpersMode) {
  const auto bytes = archive(testing::release_entries("0.2.0"));
  const auto newer = archive(testing::release_entries("0.3.0"));
  // The script keeps its outputs in a folder of root's under /tmp, which the sandbox holds
  // read-only: the sandbox lives in /dev/shm, so a fresh /tmp of its own hides none of it.
  if (!stdfs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm for the sandbox";
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> saved_tmpdir =
      tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  setenv("TMPDIR", "/dev/shm", 1);
  const std::string out =
      in_prefix_sandbox([&](const stdfs::path& bundle, const stdfs::path& tmp) -> std::string {
        // The build tree may itself lie under /tmp: keep the helper before /tmp is covered.
        const stdfs::path helper = tmp.parent_path() / "kestrune-helper";
        stdfs::copy_file(bundle / "bin/kestrune-helper", helper);
        if (::mount("kestrune-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=16m,mode=1777") != 0) {
          return "no private /tmp";
        }
        auto shell = std::make_shared<ShellScriptPrompt>();
        auto result = install_as_nobody(bytes, bundle, shell);
        std::string text = result ? "installed" : result.error();
        text += "\n" + testing::run_program(bundle / "bin/kestrune");
        // A failed step's reason comes back through the script's answer.
        // This test's releases carry no helper of their own.
        stdfs::copy_file(helper, bundle / "bin/kestrune-helper",
                         stdfs::copy_options::overwrite_existing);
        stdfs::permissions(bundle / "bin/kestrune-helper", stdfs::perms(0755));
        shell->before = [&] {
          for (const auto& work : stdfs::directory_iterator(tmp)) {
            if (stdfs::exists(work.path() / "bundle/bin/kestrune")) {
              std::ofstream(work.path() / "bundle/bin/kestrune", std::ios::app) << "echo planted\n";
            }
          }
        };
        auto refused = install_as_nobody(newer, bundle, shell, "0.3.0");
        text += refused ? "installed" : refused.error();
        text += "\n" + testing::run_program(bundle / "bin/kestrune");
        return text;
      });
  if (saved_tmpdir) {
    setenv("TMPDIR", saved_tmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(out,
            "installed\n0.2.0\nFailed to move the new app into place: `bin/kestrune` changed "
            "after it was verified\n0.2.0\n");
}

}  // namespace
}  // namespace kestrune::updater
