// save_results and load_results: the saved-results file behind two immediate commands.
#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/saved_results.h"
#include "engine/json_forms.h"
#include "platform/os_error.h"

namespace kestrune::commands {
namespace {

// A path text of PATH_MAX bytes or more names no file the system would open; it is
// refused as the system would refuse it, before anything splits it into components.
bool too_long_for_a_path(const std::string& text) { return text.size() >= PATH_MAX; }

}  // namespace

Answer save_results(const Arguments& args) {
  auto locations = args.locations("locations");
  if (!locations) return std::unexpected(locations.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  if (too_long_for_a_path(*path)) {
    return std::unexpected(
        fmt::format("Failed to save results: {}", platform::os_error_text(ENAMETOOLONG)));
  }
  if (auto saved = write_saved_results(*path, *locations, platform::utc_now()); !saved) {
    return std::unexpected(saved.error());
  }
  return std::string("null");
}

Answer load_results(const Arguments& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  if (too_long_for_a_path(*path)) {
    return std::unexpected(
        fmt::format("Failed to read file: {}", platform::os_error_text(ENAMETOOLONG)));
  }
  auto locations = read_saved_results(*path);
  if (!locations) return std::unexpected(locations.error());
  return json_answer(engine::to_json_text(*locations));
}

}  // namespace kestrune::commands
