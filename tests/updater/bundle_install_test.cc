// The administrator step called directly, as root, on a tmpfs in a private mount namespace.
#include "updater/bundle_install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/sandbox.h"
#include "updater/fixtures.h"
#include "updater/installer.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;

// A prefix with an installed bundle, the command link into it and an unpacked, verified
// update with its entry list.
struct Layout {
  explicit Layout(const stdfs::path& root) : root(root) {
    testing::make_bundle(bundle, "0.1.0");
    stdfs::create_directories(root / "prefix/bin");
    stdfs::create_symlink("../lib/kestrune/bin/kestrune", command);
    stdfs::create_directories(unpacked);
    testing::make_tar(root / "update.tar.gz", testing::release_entries("0.2.0"));
    const auto bytes = testing::read_bytes(root / "update.tar.gz");
    auto tree = extract_archive(bytes, unpacked, 1 << 20).value();
    const std::string text = encode_entry_list(bundle_entries(tree)).value();
    testing::write_file(list, text);
    request = BundleInstallRequest{bundle, unpacked, list, sha256_hex(text)};
  }
  std::vector<std::string> work_folders() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(bundle.parent_path())) {
      if (entry.path().filename().string().starts_with(".kestrune-")) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }

  stdfs::path root;
  stdfs::path bundle = root / "prefix/lib/kestrune";
  stdfs::path command = root / "prefix/bin/kestrune";
  stdfs::path unpacked = root / "tmp/unpacked";
  stdfs::path list = root / "tmp/entries";
  BundleInstallRequest request;
};

// The step ends (as by a kill) at each of its points: the command on the path starts the
// old or the new version, never nothing, and the next step removes what was left.
TEST(BundleInstall, AKillAtAnyStepLeavesAWorkingBundle) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  for (const auto& [step, version] : {std::pair{"staged", "0.1.0\n"}, {"exchanged", "0.2.0\n"}}) {
    const std::string out =
        kestrune::testing::in_sandbox([&](const stdfs::path& mount_point) -> std::string {
          Layout layout(mount_point);
          pid_t child = fork();
          if (child == 0) {
            install_bundle(layout.request, [&](std::string_view at) {
              if (at == step) raise(SIGKILL);
            });
            _exit(0);
          }
          int status = 0;
          waitpid(child, &status, 0);
          std::string text = WIFSIGNALED(status) ? "killed\n" : "not killed\n";
          text += testing::run_program(layout.command);
          text += fmt::format("{} left\n", layout.work_folders().size());
          // The next step removes the marked folder the killed one left.
          auto parent = platform::UniqueFd(
              ::open(layout.bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY));
          remove_marked_leftovers(parent.get(), std::nullopt, layout.bundle.filename());
          text += fmt::format("{} left\n", layout.work_folders().size());
          return text;
        }).text;
    EXPECT_EQ(out, fmt::format("killed\n{}1 left\n0 left\n", version)) << step;
  }
}

// A step ended after the installed bundle was moved aside and before the new one took
// its place leaves the bundle's only copy in the work folder: the next sweep puts it back
// when the folder is its own user's and no one else may write it, and otherwise leaves
// it. A moved-aside copy is removed only once the bundle's place is taken again.
TEST(BundleInstall, AMovedAsideBundleIsPutBackNeverRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string out =
      kestrune::testing::in_sandbox([&](const stdfs::path& mount_point) -> std::string {
        Layout layout(mount_point);
        const stdfs::path parent_dir = layout.bundle.parent_path();
        auto aside = [&](const std::string& work, const std::string& name, mode_t mode) {
          stdfs::create_directories(parent_dir / work);
          testing::write_file(parent_dir / work / std::string(kWorkMarker), "");
          ::chmod((parent_dir / work).c_str(), mode);
          stdfs::rename(layout.bundle, parent_dir / work / name);
        };
        auto sweep = [&] {
          platform::UniqueFd parent(::open(parent_dir.c_str(), O_RDONLY | O_DIRECTORY));
          remove_marked_leftovers(parent.get(), std::nullopt, layout.bundle.filename());
          const std::string ran = stdfs::exists(layout.command)
                                      ? testing::run_program(layout.command)
                                      : std::string("nothing to run\n");
          return fmt::format("{}{} left\n", ran, layout.work_folders().size());
        };
        std::string text;
        aside(".kestrune-update-open01", "previous", 0777);  // others may write it
        text += sweep();
        stdfs::rename(parent_dir / ".kestrune-update-open01/previous", layout.bundle);
        aside(".kestrune-update-own001", "previous", 0700);
        text += sweep();
        aside(".kestrune-backup-own002", std::string(kMovedAsideBundle), 0700);
        text += sweep();
        stdfs::create_directories(parent_dir / ".kestrune-update-done03/previous");
        testing::write_file(parent_dir / ".kestrune-update-done03" / std::string(kWorkMarker), "");
        text += sweep();
        return text;
      }).text;
  // The folder others may write stays, with the bundle out of place; each own folder gives the
  // bundle back and goes, as does a copy beside a bundle in place.
  EXPECT_EQ(out, "nothing to run\n1 left\n0.1.0\n0 left\n0.1.0\n0 left\n0.1.0\n0 left\n");
}

// Root acts on the entry list only as the application wrote it.
TEST(BundleInstall, RefusesAnEntryListChangedAfterItWasWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string out =
      kestrune::testing::in_sandbox([&](const stdfs::path& mount_point) -> std::string {
        Layout layout(mount_point);
        const auto before = testing::tree(mount_point / "prefix");
        std::ofstream(layout.list, std::ios::app)
            << "f 0755 3 " << std::string(64, 'a') << " bin/extra\n";
        auto result = install_bundle(layout.request);
        std::string text = result ? "installed" : result.error();
        text += testing::tree(mount_point / "prefix") == before ? " unchanged" : " changed";
        return text;
      }).text;
  EXPECT_EQ(out, "the entry list changed after it was written unchanged");
}

}  // namespace
}  // namespace kestrune::updater
