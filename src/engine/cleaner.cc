#include "engine/cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "engine/fs/path_eq.h"
#include "engine/fs/remove_tree.h"
#include "engine/fs/safe_path.h"
#include "engine/fs/tree_size.h"
#include "engine/fs/utf8.h"
#include "engine/fs/walker.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune {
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

// One path, resolved to handles with no link followed: its parent, its own metadata (not
// following a link) and, for a directory (or a link given as the path, followed once), the
// directory itself. Everything after this works on these handles.
struct Target {
  fs::Located at;
  struct stat own {};
  platform::UniqueFd dir;  // the directory measured, emptied or removed; none for other types
  int dir_error = 0;       // why `dir` could not be opened
};

bool is_preserved(const std::filesystem::path& path, const Target& target,
                  const std::vector<std::filesystem::path>& preserve_roots, PreserveLookup lookup) {
  if (preserve_roots.empty()) return false;
  std::filesystem::path key = path;
  if (lookup == PreserveLookup::Canonical) {
    // The canonical form of what the handles name, not of the path text, which may have
    // changed since it was resolved.
    std::optional<std::filesystem::path> canonical;
    if (target.dir) {
      canonical = fs::handle_path(target.dir.get());
    } else if (auto parent = fs::handle_path(target.at.parent.get())) {
      canonical = *parent / target.at.name;
    }
    if (!canonical && target.dir) {
      // The system cannot name the handle: the text's canonical form, when it still
      // names that same directory.
      std::error_code error;
      auto text_form = std::filesystem::canonical(path, error);
      if (!error) {
        auto reopened = fs::open_dir_no_links(AT_FDCWD, text_form.native(), O_RDONLY);
        if (reopened && fs::same_file(reopened->get(), target.dir.get())) {
          canonical = std::move(text_form);
        }
      }
    }
    // Undecided: the path as given (the application's paths are canonical already).
    if (canonical) key = std::move(*canonical);
  }
  return std::any_of(preserve_roots.begin(), preserve_roots.end(),
                     [&](const std::filesystem::path& root) { return fs::paths_equal(key, root); });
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
  fs::DirentReader reader(listing.get(), buffer.data(), buffer.size());
  while (auto entry = reader.next()) names.emplace_back(entry->name);
  for (const std::string& name : names) {
    auto removed = fs::remove_entry_at(dir, name);
    if (!removed) {
      result.failed.emplace_back(path / name, std::move(removed.error()));
      outcome.any_failed = true;
    }
  }
  return outcome;
}

}  // namespace

CleanResult Cleaner::clean(const std::vector<std::filesystem::path>& paths, bool dry_run,
                           const std::vector<std::filesystem::path>& preserve_roots,
                           const CleanSink& sink, PreserveLookup lookup) {
  const Progress progress(sink);
  CleanResult result;
  std::uint64_t total = 0;
  progress.send(clean_event::Started{paths.size()});

  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::filesystem::path& path = paths[index];
    const std::string text = fs::lossy_text(path);
    auto fail = [&](const std::string& message) {
      result.failed.emplace_back(path, message);
      progress.send(clean_event::Failed{text, message});
    };

    // A text holding a NUL names no path; one whose parent cannot be reached, or that does
    // not exist (also as a dangling link), is skipped. A link among the parent components
    // fails: it would make the path name something else than what was asked for.
    auto located = fs::locate(path);
    if (!located && located.error() != ELOOP && located.error() != EINVAL) continue;
    if (!located && path.native().find('\0') != std::string::npos) continue;
    Target target;
    if (located) {
      target.at = std::move(*located);
      struct stat followed {};
      const int parent = target.at.parent.get();
      const char* name = target.at.name.c_str();
      if (::fstatat(parent, name, &followed, 0) != 0) continue;
      if (::fstatat(parent, name, &target.own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    } else {
      struct stat followed {};
      if (::stat(path.c_str(), &followed) != 0) continue;
    }

    progress.send(clean_event::Removing{text, index});
    if (!located) {
      fail(platform::os_error_text(located.error()));
      continue;
    }
    const int parent = target.at.parent.get();
    std::uint64_t before = 0;
    if (S_ISREG(target.own.st_mode)) {
      before = static_cast<std::uint64_t>(target.own.st_size);
    } else if (S_ISDIR(target.own.st_mode) || S_ISLNK(target.own.st_mode)) {
      auto dir = fs::open_entry_dir(parent, target.at.name, /*follow_link=*/true);
      if (dir) {
        target.dir = std::move(*dir);
        before = fs::tree_size_at(target.dir.get());
      } else {
        target.dir_error = dir.error();
      }
    }

    if (dry_run) {
      result.removed.push_back(path);
      progress.send(clean_event::Removed{text, before});
      total += before;
      continue;
    }

    const bool is_link = S_ISLNK(target.own.st_mode);
    if (!is_preserved(path, target, preserve_roots, lookup)) {
      // A link is removed as the link; a directory is the one opened and measured above.
      const int error = fs::ends_in_dot(path) ? EINVAL
                                              : fs::remove_tree_at(parent, target.at.name,
                                                                   is_link ? platform::UniqueFd()
                                                                           : std::move(target.dir));
      if (error == 0) {
        result.removed.push_back(path);
        progress.send(clean_event::Removed{text, before});
        total += before;
      } else {
        fail(platform::os_error_text(error));
      }
      continue;
    }

    // A kept root is emptied through its handle. The helper does not follow a root that
    // is a link: it would empty whatever directory the link points at.
    if (is_link && lookup == PreserveLookup::AsGiven) {
      fail(platform::os_error_text(ENOTDIR));
      continue;
    }
    if (!target.dir) {
      fail(platform::os_error_text(target.dir_error != 0 ? target.dir_error : ENOTDIR));
      continue;
    }
    const RootOutcome outcome = empty_root(path, target.dir.get(), result);
    if (!outcome.opened) {
      fail(outcome.open_error);
      continue;
    }
    std::uint64_t freed = before;
    if (outcome.any_failed) {
      const std::uint64_t after = fs::tree_size_at(target.dir.get());
      if (after >= before) continue;  // nothing with a length went: the root counts as untouched
      freed = before - after;
    }
    result.removed.push_back(path);
    total += freed;
    if (freed > 0) progress.send(clean_event::Removed{text, freed});
  }

  progress.send(clean_event::Completed{total});
  result.bytes_freed = total;
  return result;
}

}  // namespace kestrune
