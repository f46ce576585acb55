#include "shell/plugins/picked_paths.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace kestrune::shell {

std::expected<nlohmann::json, std::string> picked_answer(const std::vector<std::string>& paths,
                                                         bool multiple, FsScope& scope) {
  if (paths.empty()) return nullptr;
  // The page holds paths as text: a path that is not UTF-8 would reach it as another path.
  for (const auto& p : paths) {
    if (!base::is_valid_utf8(p)) {
      return std::unexpected(fmt::format("the folder {} cannot be used: {}", base::lossy_text(p),
                                         base::kInvalidUtf8Path));
    }
  }
  for (const auto& p : paths) scope.allow_directory(p);
  if (multiple) return paths;
  return paths.front();
}

}  // namespace kestrune::shell
