// Stub: replaced by the cleaner.
#include "engine/cleaner.h"

namespace kestrune {

CleanResult Cleaner::clean(const std::vector<std::filesystem::path>&, bool,
                           const std::vector<std::filesystem::path>&, const CleanSink&,
                           PreserveLookup) {
  return {};
}

}  // namespace kestrune
