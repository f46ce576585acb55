// Progress messages of a scan and a removal, and their JSON text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/types.h"

namespace kestrune::engine {

// Paths in messages are texts: invalid UTF-8 already replaced by U+FFFD (base::lossy_text).
namespace scan_event {
struct Started {
  std::uint64_t total_paths = 0;
};
struct Searching {
  std::string path;
  std::uint64_t paths_scanned = 0;
};
struct Found {
  CacheLocation location;
};
struct SizeCalculated {
  std::string path;
  std::uint64_t size = 0;
};
struct Completed {};
struct Error {
  std::optional<std::string> path;  // written as null when absent
  std::string message;
};
}  // namespace scan_event

using ScanEvent =
    std::variant<scan_event::Started, scan_event::Searching, scan_event::Found,
                 scan_event::SizeCalculated, scan_event::Completed, scan_event::Error>;

namespace clean_event {
struct Started {
  std::uint64_t total_items = 0;
};
struct Removing {
  std::string path;
  std::uint64_t index = 0;
};
struct Removed {
  std::string path;
  std::uint64_t bytes_freed = 0;
};
struct Failed {
  std::string path;
  std::string error;
};
struct Completed {
  std::uint64_t total_freed = 0;
};
struct ElevationRequired {
  std::vector<std::string> paths;
};
}  // namespace clean_event

using CleanEvent =
    std::variant<clean_event::Started, clean_event::Removing, clean_event::Removed,
                 clean_event::Failed, clean_event::Completed, clean_event::ElevationRequired>;

// The compact JSON text of one message. Empty only when a "found" location's path is
// not valid UTF-8 (such a message is dropped by its sender).
std::optional<std::string> to_json_text(const ScanEvent& event);
std::optional<std::string> to_json_text(const CleanEvent& event);

inline bool is_searching(const ScanEvent& event) {
  return std::holds_alternative<scan_event::Searching>(event);
}

}  // namespace kestrune::engine
