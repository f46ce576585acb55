// The binary messages exchanged between the application and kestrune-helper.
//
// Encoding: fixed-width little-endian integers; a text is a u64 byte count and that many
// UTF-8 bytes; a list is a u64 count and its elements; a pair is its two elements; a
// record is its fields in order; a choice is a u32 variant index and the chosen record.
// No framing: a message is the whole of a file or stream, and bytes after the decoded
// record are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/types.h"

namespace kestrune::protocol {

// The application's request: canonical paths to remove and the preserved roots.
struct ElevatedCleanRequest {
  std::vector<std::filesystem::path> paths;
  std::vector<std::filesystem::path> preserve_root_paths;

  bool operator==(const ElevatedCleanRequest&) const = default;
};

// A run of a managed-cache strategy: its name and the cleanup option ids.
struct ManagedCleanRequest {
  std::string strategy;
  std::vector<std::string> options;

  bool operator==(const ManagedCleanRequest&) const = default;
};

// Variant index 0: Elevated, 1: Managed.
using SidecarRequest = std::variant<ElevatedCleanRequest, ManagedCleanRequest>;

// Writers: the exact size is computed first, then one buffer of that size is filled.
// The only failure is a path (or text) that is not valid UTF-8:
// "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> encode(const ElevatedCleanRequest& request);
std::expected<std::string, std::string> encode(const ManagedCleanRequest& request);
std::expected<std::string, std::string> encode(const SidecarRequest& request);
std::expected<std::string, std::string> encode(const CleanResult& result);

// Readers. Failure texts:
//   "io error: unexpected end of file"  the data ends inside an integer (also no data)
//   "io error: "                        a text's byte count runs past the end of the data
//   "string is not valid utf8: invalid utf-8 sequence of {n} bytes from index {i}"
//   "string is not valid utf8: incomplete utf-8 byte sequence from index {i}"
//   "invalid value: integer `{}`, expected variant index 0 <= i < 2"  (SidecarRequest)
// No reader reserves more than 1 MiB for list elements ahead of the data.
std::expected<ElevatedCleanRequest, std::string> decode_elevated_clean_request(
    std::string_view bytes);
std::expected<ManagedCleanRequest, std::string> decode_managed_clean_request(
    std::string_view bytes);
std::expected<SidecarRequest, std::string> decode_sidecar_request(std::string_view bytes);
std::expected<CleanResult, std::string> decode_clean_result(std::string_view bytes);

// How the helper reads a request: first as a SidecarRequest, then, when that fails, the
// same bytes as a bare ElevatedCleanRequest (what the application sends). The failure is
// the bare reading's description.
std::expected<SidecarRequest, std::string> decode_helper_request(std::string_view bytes);

}  // namespace kestrune::protocol
