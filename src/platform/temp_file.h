// A new uniquely named file in the user's temporary directory, removed when dropped.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kestrune::platform {

class TempFile {
 public:
  // Creates "{dir}/.tmp" + six random letters or digits, exclusively, mode 0600. `dir`
  // empty: the temporary directory ($TMPDIR, else /tmp). Failure: the operating
  // system's text + " at path \"{tried path}\"".
  static std::expected<TempFile, std::string> create(const std::filesystem::path& dir = {});

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes and removes the file (a failure to remove is ignored)

  const std::filesystem::path& path() const { return path_; }

  // Writes all bytes; failure: the operating system's text + " at path \"{path}\"".
  std::expected<void, std::string> write_all(std::string_view bytes);
  // Closes the descriptor; the file stays until remove() or destruction.
  void close();
  // Removes the file now (if it still exists); later calls do nothing.
  void remove();

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  bool owned_ = true;
};

}  // namespace kestrune::platform
