/*
 * Finds per-user and per-program locations: the home folder from HOME or the password database,
 * data and log folders by macOS Library layout or XDG rules, the running executable's path, and a
 * resource folder beside it. Each lookup returns an error text instead of a path when it fails,
 * and data_dir and log_dir pass on the home lookup's failure.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/os_error.h"

namespace kestrune::platform {
namespace fsys = std::filesystem;

std::expected<fsys::path, std::string> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fsys::path(home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with found left null when there is no entry, so both are tested, along
  // with an empty home field.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir != '\0') {
    return fsys::path(found->pw_dir);
  }
  return std::unexpected(std::string("home directory not found"));
}

std::expected<fsys::path, std::string> data_dir(std::string_view identifier) {
  auto home = home_dir();
#if defined(__APPLE__)
  if (!home) return std::unexpected(home.error());
  return *home / "Library" / "Application Support" / identifier;
#else
  // Only an absolute XDG_DATA_HOME is used; a relative or empty value falls back to
  // ~/.local/share, and only then does a failed home lookup matter.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return fsys::path(xdg) / identifier;
  }
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / identifier;
#endif
}

std::expected<fsys::path, std::string> log_dir(std::string_view identifier) {
#if defined(__APPLE__)
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / "Library" / "Logs" / identifier;
#else
  auto data = data_dir(identifier);
  if (!data) return data;
  return *data / "logs";
#endif
}

std::expected<fsys::path, std::string> executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // The first call, given no buffer, only reports the size needed.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(platform::os_error_text(ENAMETOOLONG));
  }
  // Trimming at the first NUL keeps the path text without the buffer's trailing zeros.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  std::error_code error;
  auto resolved = fsys::canonical(buffer, error);
  if (error) return std::unexpected(platform::os_error_text(error.value()));
  return resolved;
#else
  std::error_code error;
  // /proc/self/exe is a link to the running program's file.
  auto target = fsys::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(platform::os_error_text(error.value()));
  return target;
#endif
}

std::expected<fsys::path, std::string> resource_dir_of(const fsys::path& executable) {
#if defined(__APPLE__)
  const fsys::path candidate = executable.parent_path() / ".." / "Resources";
#else
  const fsys::path candidate = executable.parent_path() / ".." / "share" / "kestrune";
#endif
  std::error_code error;
  auto resolved = fsys::canonical(candidate, error);
  // Any failure, a missing folder included, gives the single text "unknown path".
  if (error) return std::unexpected(std::string("unknown path"));
  return resolved;
}

}  // namespace kestrune::platform
