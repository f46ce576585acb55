// Fuzzes the location readers on any parsed JSON value: reading fails with a text or
// gives a location that writes and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/json_forms.h"

namespace {

void check_round_trip(const kestrune::engine::CacheLocation& location) {
  using namespace kestrune;
  const auto text = engine::to_json_text(location);
  if (!text) std::abort();  // parsed texts are valid UTF-8, so they always write
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  const auto again = engine::read_location(parsed);
  if (!again || !(*again == location)) std::abort();
  const auto value = engine::to_json_value(location);
  if (!value) std::abort();
  const auto from_value = engine::read_location(*value);
  if (!from_value || !(*from_value == location)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)engine::describe_json_value(value);
  (void)engine::read_risk(value);
  if (const auto location = engine::read_location(value)) check_round_trip(*location);
  if (const auto locations = engine::read_locations(value)) {
    if (locations->size() != value.size()) std::abort();
    for (const auto& location : *locations) check_round_trip(location);
  }
  return 0;
}
