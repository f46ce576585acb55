#include "shell/plugins/picked_paths.h"

namespace kestrune::shell {

nlohmann::json picked_answer(const std::vector<std::string>& paths, bool multiple, FsScope& scope) {
  if (paths.empty()) return nullptr;
  for (const auto& p : paths) scope.allow_directory(p);
  if (multiple) return paths;
  return paths.front();
}

}  // namespace kestrune::shell
