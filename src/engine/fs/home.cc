/*
 * Finds the user's home directory, from the environment first and the account database second, and
 * uses it to expand a leading "~" in paths.
 */
#include "engine/fs/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"

namespace kestrune::engine::fs {

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // The buffer starts at the size sysconf suggests, or 16384 bytes when it suggests none, and
  // doubles on each ERANGE; once it reaches 1 MiB the loop stops and the lookup gives nothing.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::string expand_tilde(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  const auto home = home_directory();
  if (!home || !base::is_valid_utf8(*home)) return std::string(path);
  std::string out = *home;
  // substr(1) keeps the slash, so home "/h" turns "~" into "/h" and "~/x" into "/h/x".
  out.append(path.substr(1));
  return out;
}

}  // namespace kestrune::engine::fs
