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

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The rejection text for a path, or nothing when it may be removed. The checks run in
// this order and the first that fails decides.
std::optional<std::string> rejection(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A system call would act on the text in front of the NUL, which no check below saw.
  if (holds_nul(text)) {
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

// The cleaner gets the accepted paths this many at a time, so only one batch is ever held
// as path objects.
constexpr std::size_t kBatchSize = 1024;

}  // namespace

protocol::CleanResultWriter handle_clean_request(protocol::ElevatedCleanRequest request) {
  // A preserved root holding a NUL names no directory at all, so it keeps nothing.
  std::vector<std::filesystem::path> preserve_roots;
  for (const auto& root : request.preserve_root_paths) {
    if (!holds_nul(root)) preserve_roots.emplace_back(root);
  }
  request.preserve_root_paths.clear();

  protocol::CleanResultWriter answer, rejections;
  std::size_t removed_bytes = 0;
  for (const auto& text : request.paths) removed_bytes += sizeof(std::uint64_t) + text.size();
  answer.reserve_removed(removed_bytes);  // what is removed is a subset of the request

  std::vector<std::filesystem::path> batch;
  batch.reserve(std::min(kBatchSize, request.paths.size()));
  const auto clean_batch = [&] {
    answer.append(Cleaner::clean(
        batch, /*dry_run=*/false, preserve_roots, [](CleanEvent) {}, PreserveLookup::AsGiven));
    batch.clear();
  };
  for (std::string& text : request.paths) {
    std::filesystem::path path(std::move(text));
    if (auto reason = rejection(path)) {
      rejections.failed(path.native(), *reason);
      continue;
    }
    batch.push_back(std::move(path));
    if (batch.size() == kBatchSize) clean_batch();
  }
  clean_batch();
  request.paths = {};
  answer.append_failed(std::move(rejections));
  return answer;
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

protocol::CleanResultWriter answer_request(std::string bytes) {
  auto request = protocol::decode_helper_request(bytes);
  bytes = {};
  protocol::CleanResultWriter answer;
  if (!request) {
    answer.failed("stdin", "Failed to parse request");
    return answer;
  }
  if (auto* managed = std::get_if<protocol::ManagedCleanRequest>(&*request)) {
    answer.append(handle_managed_request(*managed));
    return answer;
  }
  return handle_clean_request(std::move(std::get<protocol::ElevatedCleanRequest>(*request)));
}

}  // namespace kestrune::helper
