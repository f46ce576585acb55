#include "shell/plugins/updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/log.h"
#include "platform/os_error.h"
#include "shell/plugins/updater/archive_extract.h"
#include "shell/plugins/updater/bundle_manifest.h"
#include "shell/plugins/updater/dir_handles.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "kestrune::shell::plugins::updater";
constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

// A new folder "{base}/{prefix}XXXXXX"; a failure carries errno.
std::expected<stdfs::path, int> make_temp_dir(const stdfs::path& base, std::string_view prefix) {
  std::string pattern = (base / fmt::format("{}XXXXXX", prefix)).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
  return stdfs::path(pattern);
}

// Removes the folders it holds when it goes out of scope.
class TempDirs {
 public:
  ~TempDirs() {
    for (const stdfs::path& dir : dirs_) {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
      if (ec) log::warn(kTarget, "failed to remove {}: {}", dir.string(), ec.message());
    }
  }
  void add(stdfs::path dir) { dirs_.push_back(std::move(dir)); }
  void keep(const stdfs::path& dir) { std::erase(dirs_, dir); }

 private:
  std::vector<stdfs::path> dirs_;
};

// The two temporary folders, beside the bundle when its folder may be written (so that
// the moves stay on one file system), otherwise in the system's temporary folder.
std::expected<std::pair<stdfs::path, stdfs::path>, std::string> make_work_dirs(
    const stdfs::path& bundle, TempDirs& cleanup) {
  std::error_code ec;
  std::vector<stdfs::path> bases = {bundle.parent_path(), stdfs::temp_directory_path(ec)};
  int last_error = 0;
  for (const stdfs::path& base : bases) {
    if (base.empty()) continue;
    auto backup = make_temp_dir(base, ".kestrune-backup-");
    if (!backup) {
      last_error = backup.error();
      continue;
    }
    cleanup.add(*backup);
    auto extract = make_temp_dir(base, ".kestrune-update-");
    if (!extract) return std::unexpected(platform::os_error_text(extract.error()));
    cleanup.add(*extract);
    return std::pair{*backup, *extract};
  }
  return std::unexpected(
      fmt::format("failed to create a temporary folder: {}", platform::os_error_text(last_error)));
}

bool rename_path(const stdfs::path& from, const stdfs::path& to, int& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 12; ++i) out += kChars[device() % (sizeof(kChars) - 1)];
  return out;
}

// The administrator route: the bundle is moved aside, the new one moved into its place and
// given the old one's owner and group (the account that unpacked it must not keep the
// right to change what root installs, the privileged helper among it; it is changed once
// it lies in the folder only root may write, links changed and never followed), and the
// old one removed; if the second move or the change of owner fails the old one is moved
// back. The paths reach the shell as positional parameters,
// never as part of the script's text.
std::expected<void, std::string> swap_as_administrator(const stdfs::path& bundle,
                                                       const stdfs::path& extracted,
                                                       const AdminRunner& admin) {
  static constexpr std::string_view kScript =
      "owner=$(ls -nd -- \"$1\" | awk '{print $3 \":\" $4}') && [ -n \"$owner\" ] || exit 1\n"
      "mv -- \"$1\" \"$3\" || exit 1\n"
      "if mv -- \"$2\" \"$1\"; then\n"
      "  if chown -R -h -P -- \"$owner\" \"$1\"; then rm -rf -- \"$3\"; exit 0; fi\n"
      "  rm -rf -- \"$1\"\n"
      "fi\n"
      "mv -- \"$3\" \"$1\"\n"
      "exit 1\n";
  stdfs::path aside = bundle;
  aside += fmt::format(".previous-{}", random_suffix());
  log::info(kTarget, "asking for administrator rights to replace {}", bundle.string());
  auto status = admin("/bin/sh", {"-c", std::string(kScript), "sh", bundle.string(),
                                  extracted.string(), aside.string()});
  if (!status) {
    log::error(kTarget, "{}: {}", kMoveFailed, status.error());
    return std::unexpected(std::string(kMoveFailed));
  }
  if (*status != 0) {
    log::error(kTarget, "{}: the administrator command ended with status {}", kMoveFailed, *status);
    return std::unexpected(std::string(kMoveFailed));
  }
  return {};
}

}  // namespace

std::expected<stdfs::path, std::string> running_bundle_path() {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(fmt::format("failed to find the running program: {}", ec.message()));
  return exe.parent_path().parent_path();
}

std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const InstallTarget& target) {
  const stdfs::path& bundle = target.bundle;
  const AdminRunner& admin = target.admin;
  if (auto ours = check_installed_bundle(bundle); !ours) return ours;
  TempDirs cleanup;
  auto dirs = make_work_dirs(bundle, cleanup);
  if (!dirs) return std::unexpected(dirs.error());
  const auto& [backup_dir, extract_dir] = *dirs;

  if (auto extracted = extract_archive(archive, extract_dir, target.max_unpacked_bytes);
      !extracted) {
    return std::unexpected(extracted.error());
  }
  if (auto complete = check_new_bundle(extract_dir, target.version); !complete) return complete;
  // The new folder was made private; once in place it gets the installed bundle's mode.
  struct stat installed {};
  if (stat(bundle.c_str(), &installed) == 0) chmod(extract_dir.c_str(), installed.st_mode & 07777);

  const stdfs::path backup = backup_dir / "current_app";
  int error = 0;
  if (rename_path(bundle, backup, error)) {
    int move_error = 0;
    if (!rename_path(extract_dir, bundle, move_error)) {
      int restore_error = 0;
      if (!rename_path(backup, bundle, restore_error)) {
        // Keep the previous bundle where it is rather than removing it with the folders.
        cleanup.keep(backup_dir);
        log::error(kTarget, "failed to put the previous bundle back from {}: {}", backup.string(),
                   platform::os_error_text(restore_error));
        return std::unexpected(fmt::format("{}: {}; the previous version is kept in {}",
                                           kMoveFailed, platform::os_error_text(move_error),
                                           backup.string()));
      }
      return std::unexpected(
          fmt::format("{}: {}", kMoveFailed, platform::os_error_text(move_error)));
    }
  } else if (error == EACCES || error == EPERM ||
             (error == EXDEV &&
              faccessat(AT_FDCWD, bundle.parent_path().c_str(), W_OK, AT_EACCESS) != 0)) {
    // A backup folder on another file system (the bundle's folder could not hold it)
    // makes the move fail as cross-device before the rights are checked.
    if (!admin) return std::unexpected(std::string(kMoveFailed));
    if (auto swapped = swap_as_administrator(bundle, extract_dir, admin); !swapped) return swapped;
  } else {
    return std::unexpected(platform::os_error_text(error));
  }

  // The renames reach the disk with the folder that holds them.
  if (auto parent = open_dir(bundle.parent_path().string())) ::fsync(parent->get());
  // Lets the system notice the changed bundle; the outcome does not matter.
  utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  log::info(kTarget, "installed the update into {}", bundle.string());
  return {};
}

}  // namespace kestrune::updater
