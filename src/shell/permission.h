// The permission grant of the page: which plugin commands it may call, from where, and the
// scopes the opener and file-system plugins consult. Fixed for the run, except the
// file-system scope, which grows with every folder the user picks.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::shell {

// "plugin:fs|stat" -> {"fs", "stat"}; none for a name without the prefix or the "|".
struct CommandKey {
  std::string plugin;
  std::string command;
};
std::optional<CommandKey> parse_command_key(std::string_view name);
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Who made a call: the calling window's label and whether its page is the application's
// own (the embedded page, or the development server in a development build).
struct Caller {
  std::string window_label;
  bool local_origin = false;
};

class PermissionGrant {
 public:
  // The application's grant: every allowed plugin command, for window "main", local origin.
  static PermissionGrant application();

  PermissionGrant(std::set<std::string> keys, std::vector<std::string> window_labels,
                  std::vector<std::string> opener_urls);

  // Whether the command key ("plugin:store|get") may be called by `caller`.
  bool allows(std::string_view key, const Caller& caller) const;
  // Whether the opener may open `url` (patterns such as "https://*").
  bool opener_allows(std::string_view url) const;

  const std::set<std::string>& keys() const { return keys_; }

 private:
  std::set<std::string> keys_;
  std::vector<std::string> window_labels_;
  std::vector<std::string> opener_urls_;
};

// Paths the file-system plugin may act on: starts empty; each picked folder adds itself
// and everything below it. Folders and requests are compared as real paths (links and ".."
// resolved on disk), so a link inside a picked folder cannot reach outside it. Safe to use
// from several threads.
class FsScope {
 public:
  void allow_directory(const std::filesystem::path& dir);
  // Lets a query learn that the absolute path `path` is gone, without admitting anything:
  // the path itself (as written) resolves to itself for as long as nothing is there, so
  // its status query answers that it does not exist; once something is there, it is
  // refused like any path outside the scope.
  void allow_gone(const std::filesystem::path& path);
  // The real path of `path` when it lies inside a picked folder; none otherwise, and for
  // a relative path or one holding a NUL character. A missing last part is resolved
  // lexically below the real path of what exists. A gone path (allow_gone) while nothing
  // is there resolves to itself.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
  bool allows(const std::filesystem::path& path) const { return resolve(path).has_value(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::path> gone_;
};

}  // namespace kestrune::shell
