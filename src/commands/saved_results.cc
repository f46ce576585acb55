#include "commands/saved_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/fs/utf8.h"
#include "engine/fs/whole_file.h"
#include "engine/json_forms.h"
#include "engine/json_text.h"
#include "platform/os_error.h"

namespace kestrune::commands {
namespace {

std::expected<void, std::string> write_whole_file(const std::filesystem::path& file,
                                                  std::string_view bytes) {
  if (fs::has_nul(file)) return std::unexpected(std::string(fs::kNulInPath));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(platform::last_os_error_text());
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(platform::os_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return std::unexpected(platform::last_os_error_text());
  return {};
}

bool path_exists_now(const std::filesystem::path& path) {
  if (path.native().starts_with("managed://") || fs::has_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<std::string, std::string> saved_results_text(
    const std::vector<CacheLocation>& locations, platform::WallTime saved_at) {
  nlohmann::json list = nlohmann::json::array();
  for (const CacheLocation& location : locations) {
    auto value = to_json_value(location);
    if (!value) return std::unexpected(value.error());
    list.push_back(std::move(*value));
  }
  nlohmann::json file = nlohmann::json::object();
  file["locations"] = std::move(list);
  file["scan_time"] = platform::rfc3339_utc(saved_at);
  file["version"] = "1.0";
  return file.dump(2);
}

std::expected<void, std::string> write_saved_results(const std::filesystem::path& file,
                                                     const std::vector<CacheLocation>& locations,
                                                     platform::WallTime saved_at) {
  auto text = saved_results_text(locations, saved_at);
  if (!text) return std::unexpected(fmt::format("Failed to save results: {}", text.error()));
  if (auto written = write_whole_file(file, *text); !written) {
    return std::unexpected(fmt::format("Failed to save results: {}", written.error()));
  }
  return {};
}

std::expected<std::vector<CacheLocation>, std::string> saved_locations_from_text(
    std::string_view text) {
  if (!fs::is_valid_utf8(text)) {
    return std::unexpected(std::string("Failed to read file: stream did not contain valid UTF-8"));
  }
  auto parsed = parse_json_value(text);
  if (!parsed) return std::unexpected(fmt::format("Failed to parse JSON: {}", parsed.error()));
  if (!parsed->is_object() || !parsed->contains("locations")) {
    return std::unexpected(std::string("Missing locations field"));
  }
  auto locations = read_locations((*parsed)["locations"]);
  if (!locations) {
    return std::unexpected(fmt::format("Failed to parse locations: {}", locations.error()));
  }
  return locations;
}

std::expected<std::vector<CacheLocation>, std::string> read_saved_results(
    const std::filesystem::path& file) {
  auto bytes = fs::read_whole_file(file);
  if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
  auto locations = saved_locations_from_text(*bytes);
  if (!locations) return locations;
  std::vector<CacheLocation> kept;
  for (CacheLocation& location : *locations) {
    if (path_exists_now(location.path)) kept.push_back(std::move(location));
  }
  return kept;
}

}  // namespace kestrune::commands
