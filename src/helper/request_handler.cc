#include "helper/request_handler.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/path_eq.h"
#include "base/utf8.h"
#include "engine/cleaner.h"
#include "engine/strategies/strategy.h"
#include "platform/file_io.h"

namespace kestrune::helper {
namespace {

// The system's own folders, and on macOS their canonical forms (the application sends
// canonical paths, so /var, /etc and /tmp arrive as /private/var, /private/etc and
// /private/tmp); on Linux every top-level folder of the file-system hierarchy. One list
// for both: a folder of the other system's list names nothing to remove here either.
constexpr std::array<std::string_view, 28> kForbiddenRoots = {
    "/",     "/usr",  "/bin",   "/etc",     "/var",         "/tmp",          "/sbin",
    "/home", "/root", "/Users", "/System",  "/Library",     "/Applications", "/boot",
    "/dev",  "/lib",  "/lib64", "/media",   "/mnt",         "/opt",          "/proc",
    "/run",  "/srv",  "/sys",   "/private", "/private/var", "/private/etc",  "/private/tmp",
};

// No system call takes a path this long, so no such text can name anything to remove.
bool too_long_for_a_path(std::string_view text) { return text.size() >= PATH_MAX; }

// The rejection text for a path, or nothing when it may be removed. The checks run in
// this order and the first that fails decides. They look at the text alone: a path
// object, which holds every component, is only made of a text that can be a path.
std::optional<std::string> rejection(std::string_view text) {
  // A system call would act on the text in front of the NUL, which no check below saw.
  if (platform::has_nul(text))
    return fmt::format("Path contains a NUL byte: {}", base::lossy_text(text));
  if (text.empty() || text.front() != '/') {
    return fmt::format("Path is not absolute: {}", base::lossy_text(text));
  }
  if (text.find("..") != std::string_view::npos) {
    return fmt::format("Path contains traversal: {}", base::lossy_text(text));
  }
  if (!too_long_for_a_path(text) && is_forbidden_root(std::filesystem::path(text))) {
    return fmt::format("Path is forbidden: {}", base::lossy_text(text));
  }
  return std::nullopt;
}

engine::CleanResult one_failure(std::filesystem::path path, std::string message) {
  engine::CleanResult result;
  result.failed.emplace_back(std::move(path), std::move(message));
  return result;
}

// The cleaner gets the accepted paths this many at a time, so only one batch is ever held
// as path objects.
constexpr std::size_t kBatchSize = 1024;

}  // namespace

// A forbidden root is matched component by component, so "/usr/" or "//usr" cannot
// slip past as a different text naming the same directory.
bool is_forbidden_root(const std::filesystem::path& path, RootCase mode) {
  const std::vector<std::string_view> parts = base::path_components(path);
  const auto same_name = [mode](std::string_view a, std::string_view b) {
    if (mode == RootCase::Exact) return a == b;
    return a.size() == b.size() && base::starts_with_nocase(a, b);
  };
  return std::any_of(kForbiddenRoots.begin(), kForbiddenRoots.end(), [&](std::string_view root) {
    const std::vector<std::string_view> root_parts =
        base::path_components(std::filesystem::path(root));
    return std::equal(parts.begin(), parts.end(), root_parts.begin(), root_parts.end(), same_name);
  });
}

protocol::CleanResultWriter handle_clean_request(
    protocol::ElevatedCleanRequest request, const std::vector<engine::FileIdentity>& identities) {
  // A preserved root holding a NUL names no directory at all, so it keeps nothing.
  std::vector<std::filesystem::path> preserve_roots;
  for (const auto& root : request.preserve_root_paths) {
    if (!platform::has_nul(root)) preserve_roots.emplace_back(root);
  }
  request.preserve_root_paths.clear();

  protocol::CleanResultWriter answer, rejections;
  std::size_t removed_bytes = 0;
  for (const auto& text : request.paths) removed_bytes += sizeof(std::uint64_t) + text.size();
  answer.reserve_removed(removed_bytes);  // what is removed is a subset of the request

  std::vector<std::filesystem::path> batch;
  std::vector<engine::FileIdentity> batch_identities;
  batch.reserve(std::min(kBatchSize, request.paths.size()));
  batch_identities.reserve(batch.capacity());
  const auto clean_batch = [&] {
    answer.append(engine::Cleaner::clean(
        batch, /*dry_run=*/false, preserve_roots, [](engine::CleanEvent) {},
        engine::PreserveLookup::AsGiven, batch_identities));
    batch.clear();
    batch_identities.clear();
  };
  for (std::size_t i = 0; i < request.paths.size(); ++i) {
    std::string& text = request.paths[i];
    if (auto reason = rejection(text)) {
      rejections.failed(text, *reason);
      text = {};
      continue;
    }
    // The cleaner would find nothing there either: it skips a path it cannot look up.
    if (too_long_for_a_path(text)) continue;
    batch.emplace_back(std::move(text));
    batch_identities.push_back(identities.at(i));
    if (batch.size() == kBatchSize) clean_batch();
  }
  clean_batch();
  request.paths = {};
  answer.append_failed(std::move(rejections));
  return answer;
}

engine::CleanResult handle_managed_request(const protocol::ManagedCleanRequest& request) {
  const std::string pseudo_path = fmt::format("managed://{}", request.strategy);
  auto strategy = engine::strategies::get_strategy(request.strategy);
  if (!strategy)
    return one_failure(pseudo_path, fmt::format("Unknown strategy: {}", request.strategy));
  auto outcome = strategy->execute(request.options);
  if (!outcome) return one_failure(pseudo_path, outcome.error().message());
  return std::move(*outcome);
}

protocol::CleanResultWriter answer_request(std::string bytes) {
  std::size_t consumed = 0;
  auto request = protocol::decode_helper_request(bytes, &consumed);
  protocol::CleanResultWriter answer;
  if (!request) {
    answer.failed("stdin", "Failed to parse request");
    return answer;
  }
  if (auto* managed = std::get_if<protocol::ManagedCleanRequest>(&*request)) {
    bytes = {};
    answer.append(handle_managed_request(*managed));
    return answer;
  }
  auto& removal = std::get<protocol::ElevatedCleanRequest>(*request);
  auto identities = protocol::decode_identities(std::string_view(bytes).substr(consumed));
  bytes = {};
  if (!identities || identities->size() != removal.paths.size()) {
    answer.failed("stdin", "Failed to parse request");
    return answer;
  }
  return handle_clean_request(std::move(removal), *identities);
}

}  // namespace kestrune::helper
