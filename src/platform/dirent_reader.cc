/*
 * Walks a caller-supplied buffer that raw getdents64 calls fill, handing out one entry at a time
 * and refilling only once the records already read are used up.
 */
#include "platform/dirent_reader.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::platform {
namespace {

// The record layout the kernel writes for getdents64; d_name ends with a NUL.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

std::optional<DirentReader::Entry> DirentReader::next() {
  while (true) {
    if (pos_ >= end_) {
      if (done_) return std::nullopt;
      const long n = syscall(SYS_getdents64, fd_, buf_, size_);
      if (n < 0) {
        error_ = errno;
        done_ = true;
        return std::nullopt;
      }
      // A return of zero bytes marks the end, and done_ stops later calls from asking the system
      // again.
      if (n == 0) {
        done_ = true;
        return std::nullopt;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* d = reinterpret_cast<const LinuxDirent64*>(buf_ + pos_);
    // d_reclen covers the name and its padding, so it, not the name length, leads to the next
    // record.
    pos_ += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return Entry{std::string_view(name), d->d_type};
  }
}

}  // namespace kestrune::platform
