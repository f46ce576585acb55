/*
 * Answers "stat" for a path the page sends. The path must be text without NUL and must resolve
 * inside the file-system scope to a real path; stat_answer then describes it as JSON. setup stores
 * the host's scope, and without it every path is refused.
 */
#include "shell/plugins/fs_plugin.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "shell/plugin_args.h"

namespace kestrune::shell {

namespace {

nlohmann::json millis(const struct timespec& ts) {
  // Seconds and nanoseconds to whole milliseconds: 2 s and 345678901 ns give 2000 + 345 = 2345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::expected<void, std::string> FsPlugin::setup(PluginHost& host) {
  scope_ = &host.fs_scope();
  return {};
}

void FsPlugin::invoke(std::string_view command, const nlohmann::json& args, const CallContext&,
                      Completion done) {
  auto path = read_arg<std::string>(args, command, "path");
  if (!path) return done(std::unexpected(path.error()));
  // A NUL would end the path early in every system call: such a text is never a path.
  if (platform::has_nul(*path)) {
    return done(
        std::unexpected(invalid_args("path", command, "the path contains a NUL character")));
  }
  // A missing scope and a path the scope does not resolve both end as a forbidden-path failure.
  auto real = scope_ ? scope_->resolve(*path) : std::nullopt;
  if (!real) return done(std::unexpected(fmt::format("forbidden path: {}", *path)));
  done(stat_answer(*path, *real));
}

Answer stat_answer(const std::string& path, const std::filesystem::path& real) {
  struct stat st {};
  // stat follows links, so the fields describe the resolved target rather than a link.
  if (::stat(real.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("failed to get metadata of path: {}: {}", path,
                                       platform::last_os_error_text()));
  }
  struct stat lst {};
  // Checks the page's own path, which may be a link even when the real path is not; a failing
  // lstat counts as no link.
  bool is_link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  nlohmann::json info = {
      {"isFile", S_ISREG(st.st_mode)},
      {"isDirectory", S_ISDIR(st.st_mode)},
      {"isSymlink", is_link},
      {"size", static_cast<std::uint64_t>(st.st_size)},
      {"mtime", millis(st.st_mtim)},
      {"atime", millis(st.st_atim)},
      {"birthtime", nullptr},
      {"readonly", ::access(real.c_str(), W_OK) != 0},
      {"fileAttributes", nullptr},
      {"dev", static_cast<std::uint64_t>(st.st_dev)},
      {"ino", static_cast<std::uint64_t>(st.st_ino)},
      {"mode", static_cast<std::uint32_t>(st.st_mode)},
      {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
      {"uid", static_cast<std::uint32_t>(st.st_uid)},
      {"gid", static_cast<std::uint32_t>(st.st_gid)},
      {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
      {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
      {"blocks", static_cast<std::uint64_t>(st.st_blocks)},
  };
  // Bytes that are not valid UTF-8 are replaced instead of making the dump throw.
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrune::shell
