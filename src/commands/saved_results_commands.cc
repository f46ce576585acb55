// save_results and load_results: the saved-results file behind two immediate commands.
#include "commands/commands.h"
#include "commands/saved_results.h"
#include "engine/json_forms.h"

namespace kestrune::commands {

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
