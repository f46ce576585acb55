/*
 * Brings folders stored in the page's settings back into the file-system scope at start: each
 * stored text is resolved with realpath, admitted when it ends at an existing directory other than
 * "/", and passed to the scope as gone when a name on the way is missing or is not a folder.
 */
#include "shell/start_scope.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/file_io.h"
#include "shell/store.h"

namespace kestrune::shell {

std::optional<std::filesystem::path> start_scope_folder(const std::string& stored) {
  if (stored.empty() || stored.front() != '/' || platform::has_nul(stored)) return {};
  // Resolved as the system resolves it: a ".." after a file or a missing name fails.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(stored.c_str(), nullptr), &::free);
  if (!real) return {};
  const std::filesystem::path folder(real.get());
  struct stat info {};
  if (folder == "/" || ::stat(real.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return folder;
}

bool stored_folder_gone(const std::string& stored) {
  if (stored.empty() || stored.front() != '/' || platform::has_nul(stored)) return false;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(stored.c_str(), nullptr), &::free);
  // Only ENOENT and ENOTDIR count as gone; a denied or looping path gives false.
  return !real && (errno == ENOENT || errno == ENOTDIR);
}

void admit_stored_folders(FsScope& scope, const std::filesystem::path& settings,
                          const std::string& key) {
  for (const auto& text : read_store_texts(settings, key)) {
    if (auto folder = start_scope_folder(text)) {
      scope.allow_directory(*folder);
    } else if (stored_folder_gone(text)) {
      scope.allow_gone(text);
    }
  }
}

}  // namespace kestrune::shell
