// clean_elevated: hands the accepted paths to kestrune-helper, run with administrator
// rights through a request file, and answers the result the helper wrote. Each path goes
// with the directory the scan measured there (the helper removes that one only), and the
// request's digest goes with the prompt's arguments (the helper obeys only the very bytes
// written here).
#include <fmt/format.h>

#include "base/utf8.h"
#include "commands/commands.h"
#include "engine/fs/remove_tree.h"
#include "engine/json_forms.h"
#include "helper/protocol.h"
#include "helper/request_digest.h"
#include "platform/temp_file.h"

namespace kestrune::commands {

inline constexpr std::string_view kHelperName = "kestrune-helper";

Answer clean_elevated(const Arguments& args, AppState& state, const Environment& env) {
  auto paths = args.texts("paths");
  if (!paths) return std::unexpected(paths.error());

  std::vector<std::filesystem::path> accepted;
  {
    auto allowed = state.allowed_paths.read();
    accepted = filter_allowed_paths(*paths, *allowed);
  }
  // A path where the scan found nothing to measure is not sent: nothing would tell the
  // helper what it may remove there. What is there now came after the scan.
  protocol::ElevatedCleanRequest request;
  std::vector<engine::FileIdentity> identities;
  engine::CleanResult unmeasured;
  {
    auto measured = state.scanned_identities.read();
    for (auto& path : accepted) {
      const auto found = measured->find(path);
      if (found == measured->end()) {
        unmeasured.failed.emplace_back(std::move(path), std::string(engine::fs::kReplacedText));
        continue;
      }
      identities.push_back(found->second);
      request.paths.push_back(std::move(path).native());
    }
  }
  if (request.paths.empty()) return json_answer(engine::to_json_text(unmeasured));
  {
    auto preserve = state.preserve_root_paths.read();
    request.preserve_root_paths.assign(preserve->begin(), preserve->end());
  }

  auto encoded = protocol::encode_removal_request(request, identities);
  if (!encoded) {
    return std::unexpected(fmt::format("Failed to serialize request: {}", encoded.error()));
  }
  auto file = platform::TempFile::create();
  if (!file) return std::unexpected(fmt::format("Failed to create temp file: {}", file.error()));
  if (auto written = file->write_all(*encoded); !written) {
    return std::unexpected(fmt::format("Failed to write request file: {}", written.error()));
  }
  file->close();

  if (!env.executable_error.empty()) return std::unexpected(env.executable_error);
  if (env.executable_dir.empty()) {
    return std::unexpected(std::string("Could not determine binary directory"));
  }
  const std::filesystem::path helper = env.executable_dir / kHelperName;
  if (!env.elevation)
    return std::unexpected(std::string("Elevation failed: no elevation facility"));

  auto run = env.elevation->run_with_arguments(
      helper, {base::lossy_text(file->path()), protocol::request_digest(*encoded)});
  if (!run) return std::unexpected(fmt::format("Elevation failed: {}", run.error()));
  file->remove();

  if (run->exit_status != 0) {
    // A refused request is told on standard output: its reason is the error's text.
    std::string why = base::lossy_text(run->stderr_bytes);
    if (why.empty()) {
      if (auto told = protocol::decode_clean_result(run->stdout_bytes); told) {
        for (const auto& [path, message] : told->failed) {
          why += why.empty() ? message : "; " + message;
        }
      }
    }
    return std::unexpected(fmt::format("Helper exited with error: {}", why));
  }
  auto result = protocol::decode_clean_result(run->stdout_bytes);
  if (!result) {
    return std::unexpected(fmt::format("Failed to parse helper response: {}", result.error()));
  }
  result->failed.insert(result->failed.end(), std::make_move_iterator(unmeasured.failed.begin()),
                        std::make_move_iterator(unmeasured.failed.end()));
  return json_answer(engine::to_json_text(*result));
}

}  // namespace kestrune::commands
