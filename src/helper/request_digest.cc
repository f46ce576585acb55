/*
 * Hashes request bytes with libsodium's SHA-256 and renders the digest as lowercase hexadecimal
 * text, which digest_matches compares against a given text.
 */
#include "helper/request_digest.h"

#include <sodium.h>

namespace kestrune::protocol {

std::string request_digest(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof digest);
  for (const unsigned char byte : digest) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

bool digest_matches(std::string_view bytes, std::string_view digest) {
  // A text of the wrong length is refused before any hashing.
  return digest.size() == 2 * crypto_hash_sha256_BYTES && request_digest(bytes) == digest;
}

}  // namespace kestrune::protocol
