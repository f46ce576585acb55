/*
 * Reads the helper's one request from a file or a stream, both through read_bounded with the
 * kMaxRequestBytes cap. read_request_file opens without following a final link, checks type,
 * owner, group and other write bits and size on the open descriptor, and returns the bytes with
 * their device and inode. delete_request_file later removes the name only while it still points at
 * that device and inode. invoking_user supplies the owner that read_request_file expects.
 */
#include "helper/request_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestrune::helper {
namespace {

std::expected<std::string, std::string> read_bounded(int fd) {
  auto bytes = platform::read_all(fd, kMaxRequestBytes);
  // The system's error number becomes its text form.
  if (!bytes) return std::unexpected(platform::os_error_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace

std::optional<uid_t> invoking_user() {
  const char* named = std::getenv("PKEXEC_UID");
  // Without PKEXEC_UID the real user id is taken, not the effective one.
  if (named == nullptr) return ::getuid();
  const std::string_view text(named);
  unsigned long long uid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The whole text must be a decimal number that fits uid_t unchanged: "1000" gives 1000, while
  // "1000x", "", "-5" or a value beyond uid_t's range give nothing, and read_request_file then
  // refuses every file.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      uid != static_cast<uid_t>(uid)) {
    return std::nullopt;
  }
  return static_cast<uid_t>(uid);
}

std::expected<RequestFile, std::string> read_request_file(const char* path,
                                                          std::optional<uid_t> owner) {
  // O_NONBLOCK: opening a named pipe or a device must not wait for anything.
  const platform::UniqueFd fd(
      open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_os_error_text());
  struct stat info {};
  // The checks run on the descriptor already open, so they concern the very file that is read
  // next, whatever the path names meanwhile.
  if (fstat(fd.get(), &info) != 0) return std::unexpected(platform::last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(platform::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularText));
  // Only the invoking user's own request is obeyed, and only one nobody else could write.
  if (!owner || info.st_uid != *owner) return std::unexpected(std::string(kNotOwnedText));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(std::string(kWritableText));
  // The size is checked first so that an oversized file is refused without being read.
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaxRequestBytes) {
    return std::unexpected(platform::os_error_text(EFBIG));
  }
  auto bytes = read_bounded(fd.get());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Device and inode are kept so that delete_request_file can recognise this file.
  return RequestFile{std::move(*bytes), info.st_dev, info.st_ino};
}

void delete_request_file(const char* path, const RequestFile& read) {
  const std::filesystem::path request(path);
  const std::filesystem::path name = request.filename();
  // A path ending in a separator has no file name, and nothing is removed.
  if (name.empty()) return;
  const std::filesystem::path parent = request.parent_path();
  platform::UniqueFd dir;
  int at = AT_FDCWD;
  // A bare name is looked up relative to the working directory.
  if (!parent.empty()) {
    dir.reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!dir) return;
    at = dir.get();
  }
  // Only a name of the very file that was read goes, whatever the path names by now.
  struct stat now {};
  // With AT_SYMLINK_NOFOLLOW, a link now standing at the name is compared as itself rather than
  // its target, so it does not match and stays.
  if (fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev != read.device || now.st_ino != read.inode) return;
  unlinkat(at, name.c_str(), 0);
}

std::expected<std::string, std::string> read_request_stream(int fd) { return read_bounded(fd); }

}  // namespace kestrune::helper
