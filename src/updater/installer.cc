#include "updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/exchange.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/temp_file.h"
#include "updater/archive_extract.h"
#include "updater/bundle_install.h"
#include "updater/bundle_manifest.h"
#include "updater/dir_handles.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "kestrune::updater";
constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

// A work folder is marked as the updater's own by the file kWorkMarker, whose lock is held
// while the installation that made it runs, so a leftover is a marked folder whose lock is
// free.
// The helper program of the installed bundle, which runs the administrator step.
constexpr std::string_view kHelperProgram = "bin/kestrune-helper";

// The backup folder and the folder the update is unpacked into ("bundle" inside the
// second), removed when this goes unless kept, then their markers let go of.
struct WorkDirs {
  WorkDirs(platform::TempFolder backup_dir, platform::TempFolder work_dir)
      : backup(std::move(backup_dir)), work(std::move(work_dir)), extract(work.path() / "bundle") {}
  WorkDirs(WorkDirs&&) = default;

  platform::TempFolder backup;
  platform::TempFolder work;
  stdfs::path extract;

  ~WorkDirs() {
    for (platform::TempFolder* dir : {&backup, &work}) {
      const stdfs::path path = dir->path();
      if (auto removed = dir->remove(); !removed) {
        base::log::warn(kTarget, "failed to remove {}: {}", path.string(),
                        std::error_code(removed.error(), std::generic_category()).message());
      }
    }
  }
};

// A new marked folder "{base}/{prefix}XXXXXX"; a failure carries errno.
std::expected<platform::TempFolder, int> make_marked(const stdfs::path& base,
                                                     std::string_view prefix) {
  auto dir = platform::TempFolder::create(base, prefix);
  if (!dir) return dir;
  if (auto marked = dir->mark(kWorkMarker); !marked) return std::unexpected(marked.error());
  return dir;
}

// The work folders beside the bundle when its folder may be written (so that the moves
// stay on one file system), otherwise in the system's temporary folder.
std::expected<WorkDirs, std::string> make_work_dirs(const stdfs::path& bundle) {
  std::error_code ec;
  std::vector<stdfs::path> bases = {bundle.parent_path(), stdfs::temp_directory_path(ec)};
  int last_error = 0;
  for (const stdfs::path& base : bases) {
    if (base.empty()) continue;
    auto backup = make_marked(base, kBackupPrefix);
    if (!backup) {
      last_error = backup.error();
      continue;
    }
    auto work = make_marked(base, kUpdatePrefix);
    if (!work) return std::unexpected(platform::os_error_text(work.error()));
    WorkDirs dirs(std::move(*backup), std::move(*work));
    if (::mkdir(dirs.extract.c_str(), 0700) != 0)
      return std::unexpected(platform::last_os_error_text());
    return dirs;
  }
  return std::unexpected(
      fmt::format("failed to create a temporary folder: {}", platform::os_error_text(last_error)));
}

bool rename_path(const stdfs::path& from, const stdfs::path& to, int& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

// Exchanges the two folders in one step, so that the bundle's place is never empty.
bool exchange_paths(const stdfs::path& from, const stdfs::path& to, int& error) {
  error = platform::exchange_entries(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  return error == 0;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The administrator step must be a program no other account can change, nor anything on
// the way to it: root-owned, and every folder from its own up to "/" root's and writable
// by nobody else unless sticky.
std::expected<void, std::string> check_root_program(const stdfs::path& program) {
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("{}: {}", program.string(), platform::last_os_error_text()));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return std::unexpected(fmt::format(
        "{} may be changed by others than root, so it cannot run the administrator step",
        program.string()));
  }
  for (stdfs::path dir = program.parent_path();; dir = dir.parent_path()) {
    if (::lstat(dir.c_str(), &st) != 0) {
      return std::unexpected(fmt::format("{}: {}", dir.string(), platform::last_os_error_text()));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
      return std::unexpected(fmt::format(
          "{} may be changed by others than root, so the update cannot be put there safely",
          dir.string()));
    }
    if (dir == dir.parent_path()) return {};
  }
}

// The administrator route: the installed bundle's own helper program, run as root, builds
// the new bundle from the entry list and the unpacked tree and swaps it in. The list goes
// into a file of the work folder (no argument-length limit); its hash, like the paths,
// reaches root as an argument fixed when the prompt starts.
std::expected<void, std::string> swap_as_administrator(const stdfs::path& bundle,
                                                       const stdfs::path& extracted,
                                                       const UnpackedTree& tree,
                                                       platform::Elevation& elevation) {
  const auto entries = bundle_entries(tree);
  auto list = encode_entry_list(entries);
  if (!list) return std::unexpected(fmt::format("{}: {}", kMoveFailed, list.error()));
  const stdfs::path program = bundle / kHelperProgram;
  if (auto safe = check_root_program(program); !safe) {
    return std::unexpected(fmt::format("{}: {}", kMoveFailed, safe.error()));
  }
  // Root opens every component of the unpacked folder's path without following a link,
  // so it gets the path with the links resolved ($TMPDIR lies below /var, a link, on
  // macOS). Root checks each file it takes against the list whatever the path names.
  std::error_code ec;
  const stdfs::path unpacked = stdfs::canonical(extracted, ec);
  if (ec)
    return std::unexpected(fmt::format("{}: {}", kMoveFailed, platform::os_error_text(ec.value())));
  const stdfs::path list_file = unpacked.parent_path() / "entries";
  if (auto written = platform::replace_file(list_file, *list); !written) {
    return std::unexpected(fmt::format("{}: {}", kMoveFailed, written.error()));
  }
  base::log::info(kTarget, "asking for administrator rights to replace {}", bundle.string());
  auto run = elevation.run_with_arguments(
      program, {std::string(kBundleInstallMode), bundle.string(), unpacked.string(),
                list_file.string(), sha256_hex(*list)});
  if (!run) {
    base::log::error(kTarget, "{}: {}", kMoveFailed, run.error());
    return std::unexpected(std::string(kMoveFailed));
  }
  if (run->exit_status != 0) {
    const std::string reason = trimmed(run->stderr_bytes);
    base::log::error(kTarget, "{}: the administrator step ended with status {}: {}", kMoveFailed,
                     run->exit_status, reason);
    if (reason.empty()) return std::unexpected(std::string(kMoveFailed));
    return std::unexpected(fmt::format("{}: {}", kMoveFailed, reason));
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

std::vector<BundleEntry> bundle_entries(const UnpackedTree& tree) {
  std::vector<BundleEntry> entries;
  entries.reserve(tree.entries.size());
  for (const UnpackedEntry& e : tree.entries) {
    const auto kind = e.kind == UnpackedEntry::Kind::Folder ? BundleEntry::Kind::Folder
                      : e.kind == UnpackedEntry::Kind::File ? BundleEntry::Kind::File
                                                            : BundleEntry::Kind::Link;
    entries.push_back(BundleEntry{kind, e.path, e.mode, e.size, e.sha256, e.target});
  }
  return entries;
}

void remove_install_leftovers(const stdfs::path& bundle) {
  if (!check_installed_bundle(bundle)) return;  // a kept previous version stays
  // Beside the bundle, and in the temporary folder where an update is unpacked when the
  // bundle's folder may not be written (left there when the program ends during the
  // password prompt). Only this account's folders: the temporary folder is shared.
  std::error_code ec;
  std::vector<stdfs::path> bases = {bundle.parent_path(), stdfs::temp_directory_path(ec)};
  for (const stdfs::path& base : bases) {
    if (base.empty()) continue;
    // Only beside the bundle can a moved-aside bundle be put back.
    const std::string name = base == bundle.parent_path() ? bundle.filename().string() : "";
    if (auto parent = open_dir(base.string()))
      remove_marked_leftovers(parent->get(), ::geteuid(), name);
  }
}

std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const InstallTarget& target) {
  const stdfs::path& bundle = target.bundle;
  if (auto ours = check_installed_bundle(bundle); !ours) return ours;
  auto dirs = make_work_dirs(bundle);
  if (!dirs) return std::unexpected(dirs.error());
  const stdfs::path backup_dir = dirs->backup.path();
  const stdfs::path& extract_dir = dirs->extract;

  auto extracted = extract_archive(archive, extract_dir, target.max_unpacked_bytes);
  if (!extracted) return std::unexpected(extracted.error());
  if (auto complete = check_new_bundle(extract_dir, target.version); !complete) return complete;
  // The new folder was made private; once in place it gets the installed bundle's mode.
  struct stat installed {};
  if (stat(bundle.c_str(), &installed) == 0) chmod(extract_dir.c_str(), installed.st_mode & 07777);

  const stdfs::path backup = backup_dir / std::string(kMovedAsideBundle);
  int error = 0;
  // The installed bundle takes the unpacked one's place and goes with the work folders.
  if (exchange_paths(extract_dir, bundle, error)) {
    base::log::info(kTarget, "exchanged the bundle with the update in one step");
  } else if (platform::exchange_unsupported(error) && rename_path(bundle, backup, error)) {
    int move_error = 0;
    if (!rename_path(extract_dir, bundle, move_error)) {
      int restore_error = 0;
      if (!rename_path(backup, bundle, restore_error)) {
        // Keep the previous bundle where it is rather than removing it with the folders.
        dirs->backup.keep();
        base::log::error(kTarget, "failed to put the previous bundle back from {}: {}",
                         backup.string(), platform::os_error_text(restore_error));
        return std::unexpected(fmt::format("{}: {}; the previous version is kept in {}",
                                           kMoveFailed, platform::os_error_text(move_error),
                                           backup.string()));
      }
      return std::unexpected(
          fmt::format("{}: {}", kMoveFailed, platform::os_error_text(move_error)));
    }
  } else if (platform::exchange_unsupported(error)) {
    return std::unexpected(platform::os_error_text(error));
  } else if (error == EACCES || error == EPERM ||
             (error == EXDEV &&
              faccessat(AT_FDCWD, bundle.parent_path().c_str(), W_OK, AT_EACCESS) != 0)) {
    // A backup folder on another file system (the bundle's folder could not hold it)
    // makes the move fail as cross-device before the rights are checked.
    if (!target.elevation) return std::unexpected(std::string(kMoveFailed));
    auto swapped = swap_as_administrator(bundle, extract_dir, *extracted, *target.elevation);
    if (!swapped) return swapped;
  } else {
    return std::unexpected(platform::os_error_text(error));
  }

  // The renames reach the disk with the folder that holds them.
  if (auto parent = open_dir(bundle.parent_path().string())) ::fsync(parent->get());
  // Lets the system notice the changed bundle; the outcome does not matter.
  utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  base::log::info(kTarget, "installed the update into {}", bundle.string());
  return {};
}

}  // namespace kestrune::updater
