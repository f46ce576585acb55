// The binary messages exchanged between the application and kestrune-helper.
//
// Encoding: fixed-width little-endian integers; a text is a u64 byte count and that many
// UTF-8 bytes; a list is a u64 count and its elements; a pair is its two elements; a
// record is its fields in order; a choice is a u32 variant index and the chosen record.
// No framing: a message is the whole of a file or stream, and bytes after the decoded
// record are ignored by the record readers.
//
// The application's removal request is an ElevatedCleanRequest (bare, never wrapped)
// followed by the identity list: one (device, inode) pair of u64 for each of its paths, in
// the same order, the directory the scan measured at that path. The record keeps its
// fields in their place; the helper reads the list from the bytes after the record and
// refuses a removal request without a complete one.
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

// The application's request: canonical paths to remove and the preserved roots. The paths
// are kept as plain texts: a path object also holds its components, several times the
// size of the text, and a request may hold a million paths.
struct ElevatedCleanRequest {
  std::vector<std::string> paths;
  std::vector<std::string> preserve_root_paths;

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
std::expected<std::string, std::string> encode(const engine::CleanResult& result);

// Builds an encoded CleanResult entry by entry, so that a large answer is held as its
// encoded bytes only and never copied whole. A text that is not valid UTF-8 makes the
// answer unencodable: "path contains invalid UTF-8 characters".
class CleanResultWriter {
 public:
  // Room for `bytes` of encoded removed entries, taken once ahead.
  void reserve_removed(std::size_t bytes) { removed_.bytes.reserve(bytes); }
  void removed(std::string_view path);
  void failed(std::string_view path, std::string_view message);
  void freed(std::uint64_t bytes) { bytes_freed_ += bytes; }
  // The entries of `part` after those written so far, and its bytes freed.
  void append(const engine::CleanResult& part);
  // The failed entries of `later` after this writer's own.
  void append_failed(CleanResultWriter&& later);

  // The encoded CleanResult as pieces that, one after the other, are its bytes. They
  // point into this writer and stay valid while it is left unchanged.
  std::expected<std::vector<std::string_view>, std::string> pieces();
  // The same bytes in one buffer.
  std::expected<std::string, std::string> finish();

 private:
  struct List {
    std::uint64_t count = 0;
    std::string bytes;
  };
  static void put_text(List& list, std::string_view text);

  List removed_, failed_;
  std::uint64_t bytes_freed_ = 0;
  bool valid_ = true;
  std::string framing_;  // the two counts and bytesFreed, for pieces()
};

// The identity list: a u64 count, then the pairs of u64 (device, inode).
std::string encode_identities(const std::vector<engine::FileIdentity>& identities);
// The application's whole removal request: the bare record, then its identity list.
std::expected<std::string, std::string> encode_removal_request(
    const ElevatedCleanRequest& request, const std::vector<engine::FileIdentity>& identities);

// Readers. Failure texts:
//   "io error: unexpected end of file"  the data ends inside an integer (also no data)
//   "io error: "                        a text's byte count runs past the end of the data
//   "string is not valid utf8: invalid utf-8 sequence of {n} bytes from index {i}"
//   "string is not valid utf8: incomplete utf-8 byte sequence from index {i}"
//   "invalid value: integer `{}`, expected variant index 0 <= i < 2"  (SidecarRequest)
// No reader reserves more than 1 MiB for list elements ahead of the data, nor room for
// more elements than the remaining bytes could hold.
std::expected<ElevatedCleanRequest, std::string> decode_elevated_clean_request(
    std::string_view bytes);
std::expected<ManagedCleanRequest, std::string> decode_managed_clean_request(
    std::string_view bytes);
std::expected<SidecarRequest, std::string> decode_sidecar_request(std::string_view bytes);
std::expected<engine::CleanResult, std::string> decode_clean_result(std::string_view bytes);
// The identity list at the start of `bytes`; fails like the other readers.
std::expected<std::vector<engine::FileIdentity>, std::string> decode_identities(
    std::string_view bytes);

// How the helper reads a request: first as a SidecarRequest, then, when that fails, the
// same bytes as a bare ElevatedCleanRequest (what the application sends). The failure is
// the bare reading's description. `consumed`, when given, receives the length of the
// record read (what follows it is the identity list of a removal request).
std::expected<SidecarRequest, std::string> decode_helper_request(std::string_view bytes,
                                                                 std::size_t* consumed = nullptr);

}  // namespace kestrune::protocol
