// Paths are byte strings; these turn them into text where text is needed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::base {

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

bool is_valid_utf8(std::string_view bytes);
inline bool is_valid_utf8(const std::string& bytes) {
  return is_valid_utf8(std::string_view(bytes));
}
inline bool is_valid_utf8(const char* bytes) { return is_valid_utf8(std::string_view(bytes)); }
inline bool is_valid_utf8(const std::filesystem::path& path) {
  return is_valid_utf8(std::string_view(path.native()));
}

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);
inline std::string lossy_text(const std::string& bytes) {
  return lossy_text(std::string_view(bytes));
}
inline std::string lossy_text(const char* bytes) { return lossy_text(std::string_view(bytes)); }
inline std::string lossy_text(const std::filesystem::path& path) {
  return lossy_text(std::string_view(path.native()));
}

// Index of the first byte of the first invalid sequence and that sequence's length
// (0 when the sequence is cut off by the end of the text), or npos when all is valid.
struct Utf8Fault {
  std::size_t index = std::string_view::npos;
  std::size_t length = 0;
};
Utf8Fault first_utf8_fault(std::string_view bytes);

}  // namespace kestrune::base
