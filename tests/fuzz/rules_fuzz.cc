// Fuzzes the rules catalogue reader: any text either loads or fails with a text that
// names the step, and a loaded catalogue answers its queries consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rules = engine::CacheRules::from_yaml_text(text);
  if (!rules) {
    if (!rules.error().starts_with("Failed to parse rules YAML: ")) std::abort();
    return 0;
  }
  const auto copy = rules->clone();
  if (!(copy == *rules)) std::abort();
  const auto pairs = rules->global_rules_with_category();
  if (pairs != rules->global_rules_with_category()) std::abort();
  std::size_t total = 0;
  for (const auto& [id, section] : rules->categories) total += section.rules.size();
  if (pairs.size() != total) std::abort();
  const auto metadata = rules->category_metadata();
  for (const auto& [id, section] : rules->categories) {
    if (id != "project" && !metadata.contains(id)) std::abort();
    (void)engine::humanize_category_id(id);
  }
  return 0;
}
