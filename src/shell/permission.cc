/*
 * Holds the permission checks for plugin commands and the file-system scope. The grant is built
 * once from a fixed table of keys "plugin:{plugin}|{command}". A call passes only from a
 * local-origin caller whose window label is listed and whose key is in the set. Opener URLs are
 * matched against prefix patterns. FsScope compares requests with picked folders as real paths
 * under its mutex, and lets paths recorded as gone resolve to themselves while nothing exists
 * there.
 */
#include "shell/permission.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/path_eq.h"
#include "platform/file_io.h"

namespace kestrune::shell {

std::optional<CommandKey> parse_command_key(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Splits at the first "|": "plugin:fs|stat" gives {"fs", "stat"} and "plugin:a|b|c" gives {"a",
  // "b|c"}.
  return CommandKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

namespace {

// Plugin name and the commands its granted permissions allow. The shell core's own
// commands are left out: the page calls none of them and no plugin here offers them.
struct Granted {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

const std::vector<Granted>& granted_commands() {
  // A function-local static, built once on first use; the language makes that first build
  // thread-safe.
  static const std::vector<Granted> table = {
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "stat"}},
      {"log", {"log"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"restart"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return table;
}

// Matches a pattern whose only wildcard is a trailing "*"; the URL's scheme is compared
// without regard to letter case.
bool url_matches(std::string_view pattern, std::string_view url) {
  std::string lowered(url);
  auto colon = lowered.find(':');
  if (colon == std::string::npos) return false;
  std::transform(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(colon),
                 lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (pattern.ends_with('*')) {
    return std::string_view(lowered).starts_with(pattern.substr(0, pattern.size() - 1));
  }
  return lowered == pattern;
}

}  // namespace

PermissionGrant PermissionGrant::application() {
  std::set<std::string> keys;
  for (const auto& g : granted_commands()) {
    for (auto c : g.commands)
      keys.insert(std::string(kPluginPrefix) + std::string(g.plugin) + "|" + std::string(c));
  }
  // The opener patterns end in "*", so any address with one of these schemes passes.
  return PermissionGrant(std::move(keys), {"main"}, {"mailto:*", "tel:*", "http://*", "https://*"});
}

PermissionGrant::PermissionGrant(std::set<std::string> keys, std::vector<std::string> window_labels,
                                 std::vector<std::string> opener_urls)
    : keys_(std::move(keys)),
      window_labels_(std::move(window_labels)),
      opener_urls_(std::move(opener_urls)) {}

bool PermissionGrant::allows(std::string_view key, const Caller& caller) const {
  // The origin check comes first, so a call from another page fails even with a listed label and a
  // listed key.
  if (!caller.local_origin) return false;
  if (std::find(window_labels_.begin(), window_labels_.end(), caller.window_label) ==
      window_labels_.end()) {
    return false;
  }
  // keys_ uses the default comparator, which takes no string_view, hence the copy.
  return keys_.contains(std::string(key));
}

bool PermissionGrant::opener_allows(std::string_view url) const {
  return std::any_of(opener_urls_.begin(), opener_urls_.end(),
                     [&](const std::string& p) { return url_matches(p, url); });
}

namespace {

// The real path of what exists of `path`, the rest appended lexically.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  std::error_code ec;
  // weakly_canonical follows links through the part of the path that exists and appends the rest
  // unresolved; an error refuses the path.
  auto real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return real.lexically_normal();
}

}  // namespace

void FsScope::allow_directory(const std::filesystem::path& dir) {
  // Relative or NUL-holding folders are dropped silently; a folder added twice is stored twice,
  // which only repeats a check.
  if (!dir.is_absolute() || platform::has_nul(dir)) return;
  auto real = real_path(dir);
  if (!real) return;
  std::lock_guard lock(mutex_);
  dirs_.push_back(std::move(*real));
}

void FsScope::allow_gone(const std::filesystem::path& path) {
  if (!path.is_absolute() || platform::has_nul(path)) return;
  std::lock_guard lock(mutex_);
  // Stored in lexical form, not as a real path, because resolve compares it with the request's
  // lexical form.
  gone_.push_back(path.lexically_normal());
}

std::optional<std::filesystem::path> FsScope::resolve(const std::filesystem::path& path) const {
  if (!path.is_absolute() || platform::has_nul(path)) return std::nullopt;
  auto real = real_path(path);
  if (!real) return std::nullopt;
  std::lock_guard lock(mutex_);
  // A request is inside when its real path lies within any picked folder's real path, so a link
  // out of a folder resolves to its outside target and fails.
  bool inside = std::any_of(dirs_.begin(), dirs_.end(), [&](const std::filesystem::path& dir) {
    return base::path_inside(*real, dir);
  });
  if (inside) return real;
  const auto normal = path.lexically_normal();
  if (std::find(gone_.begin(), gone_.end(), normal) != gone_.end()) {
    struct stat info {};
    // lstat does not follow links, so a dangling link counts as present and is refused. ENOTDIR
    // covers a parent that has become a file, and any other failure, such as EACCES, refuses too.
    if (::lstat(normal.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return normal;
    }
  }
  return std::nullopt;
}

}  // namespace kestrune::shell
