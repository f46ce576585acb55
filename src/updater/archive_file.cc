/*
 * Stores a download in an unnamed temporary file instead of memory. create makes the file, expect
 * checks a declared length against the limit and the free space, append writes each piece while
 * keeping the limit and rechecking the free space every mebibyte, and map exposes the bytes
 * through a read-only private mapping that the destructor removes. The mapping covers written_
 * bytes as they stand when map is first called.
 */
#include "updater/archive_file.h"

#include <sys/mman.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/temp_file.h"

namespace kestrune::updater {
namespace {

// How often the free space is looked at again while the body arrives.
constexpr std::uint64_t kSpaceCheckInterval = 1 << 20;

// Wraps an errno-style code into the download's failure message.
std::unexpected<std::string> write_failure(int error) {
  return std::unexpected(
      fmt::format("failed to store the downloaded update: {}", platform::os_error_text(error)));
}

}  // namespace

std::expected<ArchiveFile, std::string> ArchiveFile::create(const std::filesystem::path& dir,
                                                            std::uint64_t max_bytes) {
  auto file = platform::TempFile::create_unlinked(dir, 0600);
  if (!file) return write_failure(file.error());
  return ArchiveFile(file->release(), max_bytes);
}

// Clears other.map_ so that only this object unmaps the region.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      max_bytes_(other.max_bytes_),
      expected_(other.expected_),
      written_(other.written_),
      next_space_check_(other.next_space_check_),
      map_(other.map_) {
  other.map_ = nullptr;
}

ArchiveFile::~ArchiveFile() {
  // The region's length is written_, the same value it was mapped with, as long as nothing was
  // appended after map.
  if (map_ != nullptr) ::munmap(map_, written_);
}

std::expected<void, std::string> ArchiveFile::expect(std::optional<std::uint64_t> length) {
  expected_ = length;
  if (!length) return {};
  // A declared length is only advisory; append still enforces the limit on the bytes that actually
  // arrive.
  if (*length > max_bytes_) {
    return std::unexpected(
        fmt::format("the update archive of {} bytes is larger than the limit "
                    "of {} bytes",
                    *length, max_bytes_));
  }
  auto free = free_bytes(fd_.get());
  if (!free) return write_failure(free.error());
  if (*free < *length) {
    return std::unexpected(
        fmt::format("not enough free space to download the update: it needs {} bytes, {} are free",
                    *length, *free));
  }
  return {};
}

std::expected<void, std::string> ArchiveFile::append(std::string_view piece) {
  // Compares against the room left rather than adding, which cannot overflow because written_
  // never exceeds max_bytes_.
  if (piece.size() > max_bytes_ - written_) {
    return std::unexpected(
        fmt::format("the update archive is larger than the limit of {} bytes", max_bytes_));
  }
  // next_space_check_ starts at 0, so the first piece always triggers a check. Example: with 10
  // MiB declared and 4 MiB written, 6 MiB must be free; with no declared length, only this piece's
  // size is needed.
  if (written_ >= next_space_check_) {
    next_space_check_ = written_ + kSpaceCheckInterval;
    const std::uint64_t still_to_come =
        expected_ && *expected_ > written_ ? *expected_ - written_ : piece.size();
    auto free = free_bytes(fd_.get());
    if (!free) return write_failure(free.error());
    if (*free < still_to_come) {
      return std::unexpected(fmt::format(
          "not enough free space to download the update: it needs {} more bytes, {} are free",
          still_to_come, *free));
    }
  }
  if (const int error = platform::write_all(fd_.get(), piece)) return write_failure(error);
  written_ += piece.size();
  return {};
}

std::expected<std::span<const std::uint8_t>, std::string> ArchiveFile::map() {
  // An empty file is not mapped, since mmap refuses length 0; the call then returns an empty span
  // over a null pointer.
  if (map_ == nullptr && written_ > 0) {
    void* data = ::mmap(nullptr, written_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (data == MAP_FAILED) {
      return std::unexpected(
          fmt::format("failed to read the downloaded update: {}", platform::last_os_error_text()));
    }
    map_ = data;
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), written_);
}

}  // namespace kestrune::updater
