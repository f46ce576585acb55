// The downloaded update archive: an unnamed file in the temporary folder, written piece by
// piece as the body arrives (never held in memory), then mapped read-only so that the
// bytes verified are the bytes unpacked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/dir_handles.h"

namespace kestrune::updater {

class ArchiveFile {
 public:
  // A new file in `dir` that has no name there (it goes with its handle); it may grow to
  // `max_bytes`.
  static std::expected<ArchiveFile, std::string> create(const std::filesystem::path& dir,
                                                        std::uint64_t max_bytes);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ~ArchiveFile();

  // Before the body: a declared length above the limit or the free space is refused.
  std::expected<void, std::string> expect(std::optional<std::uint64_t> length);
  // One piece of the body; fails past the limit, on a full disk or a failed write.
  std::expected<void, std::string> append(std::string_view piece);
  // The whole archive, once the last piece is in.
  std::expected<std::span<const std::uint8_t>, std::string> map();

  std::uint64_t size() const { return written_; }

 private:
  ArchiveFile(Fd fd, std::uint64_t max_bytes) : fd_(std::move(fd)), max_bytes_(max_bytes) {}

  Fd fd_;
  std::uint64_t max_bytes_;
  std::optional<std::uint64_t> expected_;
  std::uint64_t written_ = 0;
  std::uint64_t next_space_check_ = 0;
  void* map_ = nullptr;
};

}  // namespace kestrune::updater
