// Reading a directory's entries straight from the system, in large batches, with the type
// the file system reports for each.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrune::platform {

// Reads the entries of one open directory with getdents64, skipping "." and "..".
class DirentReader {
 public:
  struct Entry {
    std::string_view name;  // valid until the next call
    unsigned char type;     // DT_* value, DT_UNKNOWN when the file system gives none
  };

  DirentReader(int fd, char* buffer, std::size_t size) : fd_(fd), buf_(buffer), size_(size) {}

  // The next entry, or nothing at the end or on failure (then error() is the errno).
  std::optional<Entry> next();
  int error() const { return error_; }

 private:
  int fd_;
  char* buf_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  int error_ = 0;
  bool done_ = false;
};

}  // namespace kestrune::platform
