// Stub: replaced by the message writers.
#include "engine/events.h"

namespace kestrune {

std::optional<std::string> to_json_text(const ScanEvent&) { return "{}"; }
std::optional<std::string> to_json_text(const CleanEvent&) { return "{}"; }

}  // namespace kestrune
