// The project folders of earlier runs, as the page keeps them in its settings, taken back
// into the file-system scope at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/permission.h"

namespace kestrune::shell {

// The folder a stored text names, resolved on disk (links and ".." followed as the system
// follows them), when it is an absolute path of an existing directory other than "/";
// none for anything else (a file or a link to one, a missing path, a relative path, "/").
std::optional<std::filesystem::path> start_scope_folder(const std::string& stored);

// Whether a stored text is an absolute path at which nothing exists now (a missing name
// on the way, or a name after a file): a folder that is gone since it was stored.
bool stored_folder_gone(const std::string& stored);

// Admits to `scope` the folder of each text stored under `key` in the store file
// `settings` that start_scope_folder accepts, and lets the scope tell of each gone one
// that it is gone (FsScope::allow_gone), so the page can mark it missing; the other
// entries stay in the file, outside the scope.
void admit_stored_folders(FsScope& scope, const std::filesystem::path& settings,
                          const std::string& key);

}  // namespace kestrune::shell
