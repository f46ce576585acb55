// Verification of minisign signatures (Ed25519), as update archives are signed.
//
// A public-key file is an "untrusted comment:" line and a base64 line holding "Ed", an
// 8-byte key id and the 32-byte key. A signature file is an "untrusted comment:" line, a
// base64 line holding the algorithm ("ED": over the BLAKE2b-512 hash of the data; "Ed":
// the older form, over the data itself), the key id and a 64-byte signature, a
// "trusted comment:" line, and a base64 line with the 64-byte global signature over the
// signature and the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the older "Ed" form
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a public-key file.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text);
// Reads the text of a signature file.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text);

// Decodes standard base64 (line breaks ignored).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// Checks `data` against the signature and the key: key ids equal, the signature over the
// data (or its hash), and the global signature over the trusted comment.
std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                        const MinisignSignature& signature,
                                        std::span<const std::uint8_t> data);

// The updater's form: the key and the signature are each the base64 of a whole file.
std::expected<void, std::string> verify_base64(std::string_view pubkey_base64,
                                               std::string_view signature_base64,
                                               std::span<const std::uint8_t> data);

}  // namespace kestrune::updater
