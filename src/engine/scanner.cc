// Stub: replaced by the scanner.
#include "engine/scanner.h"

namespace kestrune {

ScanResult Scanner::scan(const std::optional<std::vector<std::filesystem::path>>&, std::uint32_t,
                         const std::vector<std::string>&, ScanThrottle&) const {
  return {};
}
RiskLevel Scanner::parse_risk(std::string_view) { return RiskLevel::MEDIUM; }
std::string_view running_platform_name() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace kestrune
