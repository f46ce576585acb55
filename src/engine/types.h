// The records the engine hands to the rest of the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::engine {

enum class RiskLevel : std::uint8_t { LOW, MEDIUM, HIGH };

// One location found by a scan. Member order is the JSON key order.
struct CacheLocation {
  std::filesystem::path path;
  std::string name;
  RiskLevel risk = RiskLevel::MEDIUM;
  std::string description;
  std::uint64_t size = 0;
  bool exists = false;
  std::optional<std::vector<std::string>> platforms;
  bool requires_elevation = false;
  bool preserve_root = false;
  std::optional<std::string> pattern;
  bool glob_pattern = false;
  std::optional<std::string> can_regenerate;
  std::optional<std::vector<std::string>> indicators;
  std::optional<std::string> project_root;
  std::string category;
  std::optional<std::string> managed_strategy;
  std::optional<std::string> managed_option_id;

  bool operator==(const CacheLocation&) const = default;
};

struct CategoryMetadata {
  std::string name;
  std::optional<std::string> description;

  bool operator==(const CategoryMetadata&) const = default;
};

// Category id to its display data.
using CategoryMetadataMap = std::map<std::string, CategoryMetadata>;

// Which directory a path named when it was looked at: its device and inode. A directory
// put in its place later (swapped in, or made anew) has another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct ScanResult {
  std::vector<CacheLocation> locations;
  // By position in `locations`: the directory each measured location's walk began in;
  // none for a managed location and for one that was not a directory. Not part of the
  // JSON form.
  std::vector<std::optional<FileIdentity>> identities;
  // Child location path to the path of its recursive root.
  std::map<std::filesystem::path, std::filesystem::path> parent_map;
  // Recursive root to the bytes its child locations do not cover (only entries above 0).
  std::map<std::filesystem::path, std::uint64_t> other_sizes;
};

struct CleanResult {
  std::vector<std::filesystem::path> removed;
  std::vector<std::pair<std::filesystem::path, std::string>> failed;
  std::uint64_t bytes_freed = 0;

  bool operator==(const CleanResult&) const = default;
};

}  // namespace kestrune::engine
