// Fuzzes the saved-results reader (load_results short of the file and the existence
// check): any text either fails with one of its four failure texts, a JSON fault with
// its position, or gives locations that save and read back to themselves; and it answers as
// the reader over the parsed value does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "commands/saved_results.h"
#include "engine/json_forms.h"
#include "engine/json_text.h"

namespace {

bool known_failure(std::string_view error) {
  if (error.starts_with("Failed to parse JSON: ")) {
    return error.find(" at line ") != std::string_view::npos;
  }
  return error.starts_with("Failed to read file: ") || error == "Missing locations field" ||
         error.starts_with("Failed to parse locations: ");
}

// The file is read straight into locations; reading its parsed value instead must give
// the same locations or the same failure.
bool agrees_with_value_reader(
    std::string_view text,
    const std::expected<std::vector<kestrune::engine::CacheLocation>, std::string>& streamed) {
  using namespace kestrune;
  const auto parsed = engine::parse_json_value(text);
  if (!parsed) return !streamed && streamed.error() == "Failed to parse JSON: " + parsed.error();
  if (!parsed->is_object() || !parsed->contains("locations")) {
    return !streamed && streamed.error() == "Missing locations field";
  }
  const auto read = engine::read_locations((*parsed)["locations"]);
  if (!read) return !streamed && streamed.error() == "Failed to parse locations: " + read.error();
  return streamed && *streamed == *read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto locations = commands::saved_locations_from_text(text);
  if (base::is_valid_utf8(text) && !agrees_with_value_reader(text, locations)) std::abort();
  if (!locations) {
    if (!known_failure(locations.error())) std::abort();
    return 0;
  }
  // Read texts are valid UTF-8, so they always save.
  const auto saved = commands::saved_results_text(*locations, platform::WallTime{});
  if (!saved) std::abort();
  const auto again = commands::saved_locations_from_text(*saved);
  if (!again || *again != *locations) std::abort();
  return 0;
}
