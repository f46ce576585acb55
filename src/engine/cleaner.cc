#include "engine/cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/path_eq.h"
#include "base/utf8.h"
#include "engine/fs/remove_tree.h"
#include "engine/fs/safe_path.h"
#include "engine/fs/tree_size.h"
#include "engine/fs/walker.h"
#include "platform/dirent_reader.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::engine {
namespace {

// Whatever the sink does, the removal goes on.
class Progress {
 public:
  explicit Progress(const CleanSink& sink) : sink_(sink) {}
  void send(CleanEvent event) const {
    if (!sink_) return;
    try {
      sink_(std::move(event));
    } catch (...) {
    }
  }

 private:
  const CleanSink& sink_;
};

// Whether the path is a kept root, decided from the text asked for before anything is
// opened: the path as given (the application's paths are canonical already) or, for the
// application, its canonical form. Either match keeps it, so a path component swapped
// while the text is resolved can only keep a root, never give it up.
bool is_preserved(const std::filesystem::path& path,
                  const std::vector<std::filesystem::path>& preserve_roots, PreserveLookup lookup) {
  if (preserve_roots.empty()) return false;
  const auto listed = [&](const std::filesystem::path& key) {
    return std::any_of(
        preserve_roots.begin(), preserve_roots.end(),
        [&](const std::filesystem::path& root) { return base::paths_equal(key, root); });
  };
  if (listed(path)) return true;
  if (lookup != PreserveLookup::Canonical) return false;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  return !error && listed(canonical);
}

struct RootOutcome {
  bool opened = false;
  std::string open_error;
  bool any_failed = false;
};

// Removes every entry of the root `dir`; failed entries go to `failed` with no message.
RootOutcome empty_root(const std::filesystem::path& path, int dir, CleanResult& result) {
  RootOutcome outcome;
  platform::UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) {
    outcome.open_error = platform::last_os_error_text();
    return outcome;
  }
  outcome.opened = true;
  std::vector<std::string> names;
  std::vector<char> buffer(32 * 1024);
  platform::DirentReader reader(listing.get(), buffer.data(), buffer.size());
  while (auto entry = reader.next()) names.emplace_back(entry->name);
  for (const std::string& name : names) {
    const fs::RemoveOutcome removed = fs::remove_entry_at(dir, name);
    if (!removed.ok()) {
      result.failed.emplace_back(path / name, fs::failure_text(path / name, removed));
      outcome.any_failed = true;
    }
  }
  return outcome;
}

// True when `st` describes the file `identity` names.
bool names(const struct stat& st, const FileIdentity& identity) {
  return static_cast<std::uint64_t>(st.st_dev) == identity.device &&
         static_cast<std::uint64_t>(st.st_ino) == identity.inode;
}

// True when the directory behind `dir` has been removed from the file system (it is in
// no folder any more), whoever removed it.
bool directory_gone(int dir) {
  struct stat st {};
  return ::fstat(dir, &st) == 0 && st.st_nlink == 0;
}

// Removes the link `name` of `parent`, only while it is the link that was looked at.
// Answers whether it is gone.
bool remove_link(int parent, const std::string& name, const struct stat& seen) {
  struct stat now {};
  if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) return false;
  return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

CleanResult Cleaner::clean(const std::vector<std::filesystem::path>& paths, bool dry_run,
                           const std::vector<std::filesystem::path>& preserve_roots,
                           const CleanSink& sink, PreserveLookup lookup,
                           std::span<const FileIdentity> identities) {
  const Progress progress(sink);
  CleanResult result;
  std::uint64_t total = 0;
  progress.send(clean_event::Started{paths.size()});

  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::filesystem::path& path = paths[index];
    const std::string text = base::lossy_text(path);
    auto fail = [&](const std::string& message) {
      result.failed.emplace_back(path, message);
      progress.send(clean_event::Failed{text, message});
    };

    // A text holding a NUL names no path; one whose parent cannot be reached, or that does
    // not exist (also as a dangling link), is skipped. A link among the parent components
    // fails: it would make the path name something else than what was asked for.
    auto located = fs::locate(path);
    if (!located && located.error() != ELOOP && located.error() != EINVAL) continue;
    if (!located && platform::has_nul(path)) continue;
    struct stat own {};
    if (located) {
      struct stat followed {};
      const int parent = located->parent.get();
      const char* name = located->name.c_str();
      if (::fstatat(parent, name, &followed, 0) != 0) continue;
      if (::fstatat(parent, name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    } else {
      struct stat followed {};
      if (::stat(path.c_str(), &followed) != 0) continue;
    }

    progress.send(clean_event::Removing{text, index});
    if (!located) {
      fail(platform::os_error_text(located.error()));
      continue;
    }
    const int parent = located->parent.get();
    const std::string& name = located->name;
    // Only the directory the caller names is acted on: its handle below is checked
    // against the same entry.
    if (!identities.empty() && (index >= identities.size() || !names(own, identities[index]))) {
      fail(std::string(fs::kReplacedText));
      continue;
    }
    const bool preserved = !dry_run && is_preserved(path, preserve_roots, lookup);

    // What is measured is what is removed: a directory opened without following a link
    // and only when it is the one looked at; a link counts nothing and is never followed.
    std::uint64_t before = 0;
    platform::UniqueFd dir;
    int dir_error = 0;
    if (S_ISREG(own.st_mode)) {
      before = static_cast<std::uint64_t>(own.st_size);
    } else if (S_ISDIR(own.st_mode)) {
      auto opened = fs::open_entry_dir(parent, name, /*follow_link=*/false);
      if (opened && !fs::same_file(opened->get(), own)) {
        fail(std::string(fs::kReplacedText));
        continue;
      }
      if (opened) {
        dir = std::move(*opened);
        before = fs::tree_size_at(dir.get());
      } else if (opened.error() == ENOTDIR || opened.error() == ELOOP) {
        fail(std::string(fs::kReplacedText));  // a link or a file took its place
        continue;
      } else {
        dir_error = opened.error();
      }
    }
    // Gone before it could be opened (its owner removed it): nothing left to remove.
    const bool vanished = S_ISDIR(own.st_mode) && dir_error == ENOENT;

    auto removed = [&](std::uint64_t freed, bool message) {
      result.removed.push_back(path);
      total += freed;
      if (message) progress.send(clean_event::Removed{text, freed});
    };
    if (dry_run) {
      removed(before, true);
      continue;
    }

    if (!preserved) {
      if (fs::ends_in_dot(path)) {
        fail(platform::os_error_text(EINVAL));
      } else if (S_ISLNK(own.st_mode)) {
        // The link itself, as a link; what it points to is no part of the request.
        if (remove_link(parent, name, own)) {
          removed(0, true);
        } else {
          fail(std::string(fs::kReplacedText));
        }
      } else if (vanished) {
        removed(0, true);
      } else if (!S_ISDIR(own.st_mode)) {
        fail(platform::os_error_text(ENOTDIR));
      } else if (!dir) {
        fail(platform::os_error_text(dir_error));
      } else {
        // Listed as removed only when the very directory measured is gone.
        const int measured = dir.get();
        platform::UniqueFd walked(::fcntl(measured, F_DUPFD_CLOEXEC, 0));
        const fs::RemoveOutcome outcome =
            walked ? fs::remove_tree_at(parent, name, std::move(walked), &own)
                   : fs::RemoveOutcome{errno, std::nullopt, false};
        if (directory_gone(measured)) {
          removed(before, true);
        } else if (outcome.ok() || (outcome.replaced && !outcome.mount_point)) {
          // Another entry took the name before the emptied directory could go: what was
          // removed from it still counts.
          const std::uint64_t after = fs::tree_size_at(measured);
          if (after < before) total += before - after;
          fail(std::string(fs::kReplacedText));
        } else {
          fail(fs::failure_text(path, outcome));
        }
      }
      continue;
    }

    // A kept root is emptied through its handle; one that is not a directory, a link
    // included, fails: a link is never followed.
    if (vanished) {
      removed(0, false);
      continue;
    }
    if (!S_ISDIR(own.st_mode)) {
      fail(platform::os_error_text(ENOTDIR));
      continue;
    }
    if (!dir) {
      fail(platform::os_error_text(dir_error));
      continue;
    }
    const RootOutcome outcome = empty_root(path, dir.get(), result);
    if (!outcome.opened) {
      fail(outcome.open_error);
      continue;
    }
    std::uint64_t freed = before;
    if (outcome.any_failed) {
      const std::uint64_t after = fs::tree_size_at(dir.get());
      if (after >= before) continue;  // nothing with a length went: the root counts as untouched
      freed = before - after;
    }
    removed(freed, freed > 0);
  }

  progress.send(clean_event::Completed{total});
  result.bytes_freed = total;
  return result;
}

}  // namespace kestrune::engine
