#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace kestrune::platform {
namespace fsys = std::filesystem;
namespace {

constexpr int kAttempts = 1 << 16;

std::string random_suffix(std::mt19937_64& generator) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix(6, 'x');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

fsys::path temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

std::string at_path(int error, const fsys::path& path) {
  return fmt::format("{} at path \"{}\"", platform::os_error_text(error), path.string());
}

}  // namespace

std::expected<TempFile, std::string> TempFile::create(const fsys::path& dir) {
  const fsys::path base = dir.empty() ? temp_dir() : dir;
  std::random_device seed;
  std::mt19937_64 generator((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  fsys::path tried;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    tried = base / (".tmp" + random_suffix(generator));
    const int fd = ::open(tried.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(tried, fd);
    if (errno != EEXIST) return std::unexpected(at_path(errno, tried));
  }
  return std::unexpected(at_path(EEXIST, tried));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      owned_(std::exchange(other.owned_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

std::expected<void, std::string> TempFile::write_all(std::string_view bytes) {
  if (!fd_) return std::unexpected(at_path(EBADF, path_));
  if (const int error = platform::write_all(fd_.get(), bytes))
    return std::unexpected(at_path(error, path_));
  return {};
}

void TempFile::close() { fd_.reset(); }

void TempFile::remove() {
  close();
  if (owned_) {
    owned_ = false;
    ::unlink(path_.c_str());
  }
}

}  // namespace kestrune::platform
