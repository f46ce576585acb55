#include "helper/request_handler.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "engine/cleaner.h"
#include "engine/fs/path_eq.h"
#include "engine/fs/utf8.h"
#include "engine/strategies/strategy.h"

namespace kestrune::helper {
namespace {

constexpr std::array<std::string_view, 13> kForbiddenRoots = {
    "/",     "/usr",  "/bin",   "/etc",    "/var",     "/tmp",          "/sbin",
    "/home", "/root", "/Users", "/System", "/Library", "/Applications",
};

// A forbidden root is matched component by component, so "/usr/" or "//usr" cannot
// slip past as a different text naming the same directory.
bool is_forbidden_root(const std::filesystem::path& path) {
  return std::any_of(kForbiddenRoots.begin(), kForbiddenRoots.end(), [&](std::string_view root) {
    return fs::paths_equal(path, std::filesystem::path(root));
  });
}

// The rejection text for a path, or nothing when it may be removed. The checks run in
// this order and the first that fails decides.
std::optional<std::string> rejection(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A system call would act on the text in front of the NUL, which no check below saw.
  if (text.find('\0') != std::string::npos) {
    return fmt::format("Path contains a NUL byte: {}", fs::lossy_text(path));
  }
  if (text.empty() || text.front() != '/') {
    return fmt::format("Path is not absolute: {}", fs::lossy_text(path));
  }
  if (text.find("..") != std::string::npos) {
    return fmt::format("Path contains traversal: {}", fs::lossy_text(path));
  }
  if (is_forbidden_root(path)) return fmt::format("Path is forbidden: {}", fs::lossy_text(path));
  return std::nullopt;
}

CleanResult one_failure(std::filesystem::path path, std::string message) {
  CleanResult result;
  result.failed.emplace_back(std::move(path), std::move(message));
  return result;
}

}  // namespace

CleanResult handle_clean_request(const protocol::ElevatedCleanRequest& request) {
  std::vector<std::filesystem::path> accepted;
  std::vector<std::pair<std::filesystem::path, std::string>> rejected;
  for (const auto& path : request.paths) {
    if (auto reason = rejection(path)) {
      rejected.emplace_back(path, std::move(*reason));
    } else {
      accepted.push_back(path);
    }
  }
  // A preserved root holding a NUL names no directory at all, so it keeps nothing.
  std::vector<std::filesystem::path> preserve_roots;
  for (const auto& root : request.preserve_root_paths) {
    if (root.native().find('\0') == std::string::npos) preserve_roots.push_back(root);
  }
  CleanResult result = Cleaner::clean(
      accepted, /*dry_run=*/false, preserve_roots, [](CleanEvent) {}, PreserveLookup::AsGiven);
  for (auto& entry : rejected) result.failed.push_back(std::move(entry));
  return result;
}

CleanResult handle_managed_request(const protocol::ManagedCleanRequest& request) {
  const std::string pseudo_path = fmt::format("managed://{}", request.strategy);
  auto strategy = strategies::get_strategy(request.strategy);
  if (!strategy)
    return one_failure(pseudo_path, fmt::format("Unknown strategy: {}", request.strategy));
  auto outcome = strategy->execute(request.options);
  if (!outcome) return one_failure(pseudo_path, outcome.error().message());
  return std::move(*outcome);
}

CleanResult handle_request_bytes(std::string_view bytes) {
  auto request = protocol::decode_helper_request(bytes);
  if (!request) return one_failure("stdin", "Failed to parse request");
  if (const auto* managed = std::get_if<protocol::ManagedCleanRequest>(&*request)) {
    return handle_managed_request(*managed);
  }
  return handle_clean_request(std::get<protocol::ElevatedCleanRequest>(*request));
}

}  // namespace kestrune::helper
