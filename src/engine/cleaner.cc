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
#include "engine/fs/tree_size.h"
#include "engine/fs/utf8.h"
#include "platform/os_error.h"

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

bool is_preserved(const std::filesystem::path& path,
                  const std::vector<std::filesystem::path>& preserve_roots, PreserveLookup lookup) {
  if (preserve_roots.empty()) return false;
  std::filesystem::path key = path;
  if (lookup == PreserveLookup::Canonical) {
    std::error_code error;
    key = std::filesystem::canonical(path, error);
    if (error) return false;
  }
  return std::any_of(preserve_roots.begin(), preserve_roots.end(),
                     [&](const std::filesystem::path& root) { return fs::paths_equal(key, root); });
}

// Opens a preserved root's listing. The application follows a link given as the path;
// the privileged helper does not, so a root swapped for a link after the scan cannot
// point it at another directory.
int open_root(const std::filesystem::path& path, PreserveLookup lookup) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  std::string text = path.native();
  if (lookup == PreserveLookup::AsGiven) {
    // A trailing separator or "." would make the open follow a final link after all.
    for (bool trimmed = true; trimmed;) {
      trimmed = false;
      while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
        trimmed = true;
      }
      if (text.size() > 2 && text.ends_with("/.")) {
        text.resize(text.size() - 2);
        trimmed = true;
      }
    }
    flags |= O_NOFOLLOW;
  }
  return open(text.c_str(), flags);
}

struct RootOutcome {
  bool opened = false;
  std::string open_error;
  bool any_failed = false;
};

// Removes every entry of the root; failed entries go to `failed` with no message.
RootOutcome empty_root(const std::filesystem::path& path, PreserveLookup lookup,
                       CleanResult& result) {
  RootOutcome outcome;
  const int fd = open_root(path, lookup);
  if (fd < 0) {
    outcome.open_error = platform::last_os_error_text();
    return outcome;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    outcome.open_error = platform::last_os_error_text();
    close(fd);
    return outcome;
  }
  outcome.opened = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto removed = fs::remove_entry_at(dirfd(dir), name);
    if (!removed) {
      result.failed.emplace_back(path / name, std::move(removed.error()));
      outcome.any_failed = true;
    }
  }
  closedir(dir);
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
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;  // missing, dangling or not searchable

    const std::string text = fs::lossy_text(path);
    progress.send(clean_event::Removing{text, index});
    const std::uint64_t before = fs::tree_size(path);

    if (dry_run) {
      result.removed.push_back(path);
      progress.send(clean_event::Removed{text, before});
      total += before;
      continue;
    }

    if (!is_preserved(path, preserve_roots, lookup)) {
      auto removed = fs::remove_tree(path);
      if (removed) {
        result.removed.push_back(path);
        progress.send(clean_event::Removed{text, before});
        total += before;
      } else {
        result.failed.emplace_back(path, removed.error());
        progress.send(clean_event::Failed{text, std::move(removed.error())});
      }
      continue;
    }

    const RootOutcome outcome = empty_root(path, lookup, result);
    if (!outcome.opened) {
      result.failed.emplace_back(path, outcome.open_error);
      progress.send(clean_event::Failed{text, outcome.open_error});
      continue;
    }
    std::uint64_t freed = before;
    if (outcome.any_failed) {
      const std::uint64_t after = fs::tree_size(path);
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
