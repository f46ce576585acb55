// Whole-file reads and writes: every byte written, reads bounded, files replaced in one
// step. The one owner of these loops; everything else calls them.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::platform {

// A path text holding a NUL byte names no file: the system call would stop at the NUL
// and act on a shorter path.
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";
bool has_nul(std::string_view text);
inline bool has_nul(const std::string& text) { return has_nul(std::string_view(text)); }
inline bool has_nul(const std::filesystem::path& path) { return has_nul(path.native()); }

// Writes every byte of `bytes` to `fd`, going on after short writes and EINTR. Answers 0,
// or the error number of the failed write (EIO when the system wrote nothing for a
// non-empty piece, so a full device never loops for ever). `written`, when given, is set
// to the bytes that were written, for a caller that goes on later from there.
int write_all(int fd, std::string_view bytes, std::size_t* written = nullptr);

// Reads `fd` to its end. More than `limit` bytes fail with EFBIG without reading the
// rest; other failures give the read's error number.
std::expected<std::string, int> read_all(int fd, std::size_t limit);

// The bytes of the regular file at `path`, at most `limit` of them. It is opened without
// blocking, so a FIFO or a device in its place fails at once instead of hanging or never
// ending. Failures: the operating system's text, "not a regular file", kNulInPath, or
// "file is larger than {limit} bytes".
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t limit);

// Replaces the file at `path` with `bytes` in one step: a temporary file is written and
// flushed beside it (without a name where the file system allows it), then renamed over
// it, so a crash at any moment leaves the old file or the new one, never a part, and no
// temporary file (one left by a process killed where files must have a name is removed
// by the next replacement). When `path` is a link, the file it leads to is replaced and
// the link stays. An existing file keeps its mode; a new one gets what open() with 0666
// gives under the process's umask. Where the folder takes no new file (or the file may
// not be replaced) but the file may be written, it is written in place instead, so a
// failure midway leaves it partly written. Anything other than a regular file (or
// nothing) at the target fails at once with "not a regular file", without being opened.
// Other failures: the operating system's text, or kNulInPath.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes);

}  // namespace kestrune::platform
