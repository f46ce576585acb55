#include "updater/installer.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "platform/os_error.h"
#include "updater/archive_extract.h"
#include "updater/bundle_manifest.h"
#include "updater/dir_handles.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "kestrune::updater";
constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

// The file that marks a work folder as the updater's own. Its lock is held while the
// installation that made it runs, so a leftover is a marked folder whose lock is free.
constexpr std::string_view kMarker = ".kestrune-updater";
constexpr std::string_view kBackupPrefix = ".kestrune-backup-";
constexpr std::string_view kUpdatePrefix = ".kestrune-update-";

// Removes the folders it holds when it goes out of scope, then lets go of their markers.
class TempDirs {
 public:
  ~TempDirs() {
    for (const stdfs::path& dir : dirs_) {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
      if (ec) log::warn(kTarget, "failed to remove {}: {}", dir.string(), ec.message());
    }
  }
  // A new marked folder "{base}/{prefix}XXXXXX"; a failure carries errno.
  std::expected<stdfs::path, int> make(const stdfs::path& base, std::string_view prefix) {
    std::string pattern = (base / fmt::format("{}XXXXXX", prefix)).string();
    if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
    stdfs::path dir(pattern);
    dirs_.push_back(dir);
    platform::UniqueFd marker(
        ::open((dir / kMarker).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker || ::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
    markers_.push_back(std::move(marker));
    return dir;
  }
  void keep(const stdfs::path& dir) { std::erase(dirs_, dir); }

 private:
  std::vector<stdfs::path> dirs_;
  std::vector<platform::UniqueFd> markers_;
};

// The backup folder and the folder the update is unpacked into, beside the bundle when
// its folder may be written (so that the moves stay on one file system), otherwise in the
// system's temporary folder. The update goes into "bundle" inside a marked folder.
std::expected<std::pair<stdfs::path, stdfs::path>, std::string> make_work_dirs(
    const stdfs::path& bundle, TempDirs& cleanup) {
  std::error_code ec;
  std::vector<stdfs::path> bases = {bundle.parent_path(), stdfs::temp_directory_path(ec)};
  int last_error = 0;
  for (const stdfs::path& base : bases) {
    if (base.empty()) continue;
    auto backup = cleanup.make(base, kBackupPrefix);
    if (!backup) {
      last_error = backup.error();
      continue;
    }
    auto work = cleanup.make(base, kUpdatePrefix);
    if (!work) return std::unexpected(platform::os_error_text(work.error()));
    const stdfs::path extract = *work / "bundle";
    if (::mkdir(extract.c_str(), 0700) != 0) return std::unexpected(platform::last_os_error_text());
    return std::pair{*backup, extract};
  }
  return std::unexpected(
      fmt::format("failed to create a temporary folder: {}", platform::os_error_text(last_error)));
}

// A leftover of an interrupted installation: a real folder holding the marker, whose lock
// no running installation holds.
bool is_leftover(int parent, const std::string& name) {
  auto dir = Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return false;
  Fd marker(::openat(dir.get(), std::string(kMarker).c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!marker || ::fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::flock(marker.get(), LOCK_EX | LOCK_NB) == 0;
}

bool rename_path(const stdfs::path& from, const stdfs::path& to, int& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The administrator route; the paths and the entry list reach the script as positional
// parameters, never as part of its text.
std::expected<void, std::string> swap_as_administrator(const stdfs::path& bundle,
                                                       const stdfs::path& extracted,
                                                       const UnpackedTree& tree,
                                                       platform::Elevation& elevation) {
  struct stat installed {};
  if (::stat(bundle.c_str(), &installed) != 0) {
    return std::unexpected(platform::last_os_error_text());
  }
  auto list = privileged_entry_list(tree, installed.st_mode & 0777);
  if (!list) return std::unexpected(fmt::format("{}: {}", kMoveFailed, list.error()));
  log::info(kTarget, "asking for administrator rights to replace {}", bundle.string());
  auto run =
      elevation.run_with_arguments("/bin/sh", {"-c", std::string(privileged_swap_script()), "sh",
                                               bundle.string(), extracted.string(), *list});
  if (!run) {
    log::error(kTarget, "{}: {}", kMoveFailed, run.error());
    return std::unexpected(std::string(kMoveFailed));
  }
  if (run->exit_status != 0) {
    const std::string reason = trimmed(run->stderr_bytes);
    log::error(kTarget, "{}: the administrator step ended with status {}: {}", kMoveFailed,
               run->exit_status, reason);
    if (reason.empty()) return std::unexpected(std::string(kMoveFailed));
    return std::unexpected(fmt::format("{}: {}", kMoveFailed, reason));
  }
  return {};
}

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '@' || c == '+' || c == '-';
  });
}

// A relative path of plain names; a link's text may also hold "." and "..".
bool plain_path(std::string_view path, bool dots_allowed) {
  if (path.empty() || path.starts_with('/')) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!plain_name(part) && !(dots_allowed && (part == ".." || part == "."))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::expected<stdfs::path, std::string> running_bundle_path() {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(fmt::format("failed to find the running program: {}", ec.message()));
  return exe.parent_path().parent_path();
}

void remove_install_leftovers(const stdfs::path& bundle) {
  if (!check_installed_bundle(bundle)) return;  // a kept previous version stays
  auto parent = open_dir(bundle.parent_path().string());
  if (!parent) return;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(bundle.parent_path(), ec);
       !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kBackupPrefix) && !name.starts_with(kUpdatePrefix)) continue;
    if (!is_leftover(parent->get(), name)) continue;
    std::error_code removed;
    stdfs::remove_all(it->path(), removed);
    if (removed) {
      log::warn(kTarget, "failed to remove the leftover {}: {}", it->path().string(),
                removed.message());
    } else {
      log::info(kTarget, "removed the leftover {}", it->path().string());
    }
  }
}

std::expected<std::string, std::string> privileged_entry_list(const UnpackedTree& tree,
                                                              unsigned bundle_mode) {
  std::string list = fmt::format("d {:04o} - .\n", bundle_mode & 0777);
  for (const UnpackedEntry& entry : tree.entries) {
    const bool plain = plain_path(entry.path, false) &&
                       (entry.kind != UnpackedEntry::Kind::Link || plain_path(entry.target, true));
    if (!plain) {
      return std::unexpected(fmt::format(
          "the update holds `{}`, a name the administrator route does not pass", entry.path));
    }
    switch (entry.kind) {
      case UnpackedEntry::Kind::Folder:
        list += fmt::format("d {:04o} - {}\n", entry.mode, entry.path);
        break;
      case UnpackedEntry::Kind::File:
        list += fmt::format("f {:04o} {} {}\n", entry.mode, entry.sha256, entry.path);
        break;
      case UnpackedEntry::Kind::Link:
        list += fmt::format("l - {} {}\n", entry.target, entry.path);
        break;
    }
  }
  return list;
}

// Runs as root. Nothing the installing account can change is ever moved into place: every
// folder, file and link of the new bundle is made by root in a folder of root's own beside
// the bundle, each file copied from the unpacked tree (special files are copied as such,
// never read) and compared with the hash the verified archive gave; only then does the
// folder get the old bundle's owner and take the bundle's place. Every folder from the
// bundle's up to "/" must be root's and writable by nobody else (or sticky), so that no
// name on the way can be swapped meanwhile.
std::string_view privileged_swap_script() {
  return R"(set -u
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
umask 077
bundle=$1 unpacked=$2 list=$3
stage='' backup=''
fail() {
  [ -z "$stage" ] || rm -rf -- "$stage"
  [ -z "$backup" ] || rm -rf -- "$backup"
  printf '%s\n' "$1" >&2
  exit 1
}
set -f
parent=$(dirname -- "$bundle")
dir=$parent
while :; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || fail "$dir is not a folder"
  set -- $(ls -nd -- "$dir")
  case $3:$1 in
    0:d????-??-*|0:d????????t*) ;;
    *) fail "$dir may be changed by others than root, so the update cannot be put there safely" ;;
  esac
  [ "$dir" = / ] && break
  dir=$(dirname -- "$dir")
done
[ -d "$bundle" ] && [ ! -L "$bundle" ] || fail "$bundle is not a folder"
set -- $(ls -nd -- "$bundle")
owner=$3:$4
stage=$(mktemp -d -- "$parent/.kestrune-update-XXXXXX") || { stage=''; fail "cannot make a folder in $parent"; }
while read -r kind mode hash name; do
  [ -n "$kind" ] || continue
  case $kind in
    d)
      [ "$name" = . ] || mkdir -- "$stage/$name" || fail "cannot make \`$name\`"
      chmod -- "$mode" "$stage/$name" || fail "cannot set the mode of \`$name\`" ;;
    f)
      cp -R -P -- "$unpacked/$name" "$stage/$name" 2>/dev/null || fail "\`$name\` changed after it was verified"
      if [ -L "$stage/$name" ] || [ ! -f "$stage/$name" ]; then fail "\`$name\` changed after it was verified"; fi
      sum=$(sha256sum <"$stage/$name") || fail "cannot read \`$name\`"
      [ "${sum%% *}" = "$hash" ] || fail "\`$name\` changed after it was verified"
      chmod -- "$mode" "$stage/$name" || fail "cannot set the mode of \`$name\`" ;;
    l)
      ln -s -- "$hash" "$stage/$name" || fail "cannot make the link \`$name\`" ;;
    *) fail "unexpected entry list" ;;
  esac
done <<END_OF_LIST
$list
END_OF_LIST
chown -R -h -P -- "$owner" "$stage" || fail "cannot give the new bundle the owner $owner"
backup=$(mktemp -d -- "$parent/.kestrune-backup-XXXXXX") || { backup=''; fail "cannot make a folder in $parent"; }
mv -- "$bundle" "$backup/current_app" || fail "cannot move $bundle aside"
if ! mv -- "$stage" "$bundle"; then
  mv -- "$backup/current_app" "$bundle" || { stage='' backup=''; fail "cannot move $bundle back; the previous version is kept in $backup/current_app"; }
  fail "cannot move the new bundle into place"
fi
stage=''
rm -rf -- "$backup"
exit 0
)";
}

std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const InstallTarget& target) {
  const stdfs::path& bundle = target.bundle;
  if (auto ours = check_installed_bundle(bundle); !ours) return ours;
  TempDirs cleanup;
  auto dirs = make_work_dirs(bundle, cleanup);
  if (!dirs) return std::unexpected(dirs.error());
  const auto& [backup_dir, extract_dir] = *dirs;

  auto extracted = extract_archive(archive, extract_dir, target.max_unpacked_bytes);
  if (!extracted) return std::unexpected(extracted.error());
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
  log::info(kTarget, "installed the update into {}", bundle.string());
  return {};
}

}  // namespace kestrune::updater
