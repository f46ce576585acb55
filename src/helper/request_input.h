// Reading the helper's one request: from a file named by the application or from a stream.
// Runs with administrator rights, so the file is opened without following a link and
// without blocking, only a regular file is read, and no input is read without bound.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::helper {

// Far above any real request (a million paths take about 66 MB).
inline constexpr std::size_t kMaxRequestBytes = std::size_t{256} << 20;

// The bytes of a request file and which file they came from.
struct RequestFile {
  std::string bytes;
  dev_t device = 0;
  ino_t inode = 0;
};

inline constexpr std::string_view kNotRegularText = "not a regular file";
inline constexpr std::string_view kNotOwnedText = "not owned by the invoking user";
inline constexpr std::string_view kWritableText = "writable by group or others";
// A request file given without the digest of its bytes, or with another digest.
inline constexpr std::string_view kNoDigestText = "no digest of the request was given";
inline constexpr std::string_view kOtherRequestText =
    "not the request the application wrote (its digest differs)";

// The user on whose behalf the helper runs: the one pkexec names in PKEXEC_UID, else the
// real user. None when PKEXEC_UID holds no user id.
std::optional<uid_t> invoking_user();

// Reads the request file, which must be a regular file owned by `owner` (none: nobody's
// file is accepted) and not writable by group or others. Failure texts: the operating
// system's text ("File too large (os error 27)" beyond kMaxRequestBytes, "Is a directory
// (os error 21)", a link as the last component gives "Too many levels of symbolic links
// (os error 40)"), or one of the three texts above.
std::expected<RequestFile, std::string> read_request_file(const char* path,
                                                          std::optional<uid_t> owner);

// Removes the request file, but only while `path` still names the file that was read; a
// failure to remove it is ignored.
void delete_request_file(const char* path, const RequestFile& read);

// Reads `fd` to its end, at most kMaxRequestBytes.
std::expected<std::string, std::string> read_request_stream(int fd);

}  // namespace kestrune::helper
