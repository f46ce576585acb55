#include "commands/saved_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include <fmt/format.h>

#include "commands/commands.h"
#include "engine/fs/utf8.h"
#include "engine/fs/whole_file.h"
#include "engine/json_forms.h"
#include "platform/os_error.h"

namespace kestrune::commands {
namespace {

std::expected<void, std::string> write_whole_file(const std::filesystem::path& file,
                                                  std::string_view bytes) {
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
  if (path.native().starts_with("managed://")) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
  // The parser would skip a leading byte order mark; JSON text has none, so such a file
  // is not one JSON value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        std::string("syntax error while parsing value - byte order mark at line 1 column 1"));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 1: {what}"
    static const std::regex form(
        R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): (.*)$)");
    std::cmatch match;
    const char* what = error.what();
    if (std::regex_match(what, match, form)) {
      return std::unexpected(
          fmt::format("{} at line {} column {}", match[3].str(), match[1].str(), match[2].str()));
    }
    return std::unexpected(std::string(what));
  }
}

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

std::expected<std::vector<CacheLocation>, std::string> read_saved_results(
    const std::filesystem::path& file) {
  auto bytes = fs::read_whole_file(file);
  if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
  if (!fs::is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("Failed to read file: stream did not contain valid UTF-8"));
  }
  auto parsed = parse_json_text(*bytes);
  if (!parsed) return std::unexpected(fmt::format("Failed to parse JSON: {}", parsed.error()));
  if (!parsed->is_object() || !parsed->contains("locations")) {
    return std::unexpected(std::string("Missing locations field"));
  }
  auto locations = read_locations((*parsed)["locations"]);
  if (!locations) {
    return std::unexpected(fmt::format("Failed to parse locations: {}", locations.error()));
  }
  std::vector<CacheLocation> kept;
  for (CacheLocation& location : *locations) {
    if (path_exists_now(location.path)) kept.push_back(std::move(location));
  }
  return kept;
}

Answer save_results(const Arguments& args) {
  auto locations = args.locations("locations");
  if (!locations) return std::unexpected(locations.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  if (auto saved = write_saved_results(*path, *locations, platform::utc_now()); !saved) {
    return std::unexpected(saved.error());
  }
  return std::string("null");
}

Answer load_results(const Arguments& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto locations = read_saved_results(*path);
  if (!locations) return std::unexpected(locations.error());
  return json_answer(to_json_text(*locations));
}

}  // namespace kestrune::commands
