/*
 * Verifies minisign signatures with libsodium. Key and signature files are read from text and
 * their base64 lines decoded into fixed-size fields; verify then checks the Ed25519 signature over
 * the data, and after it the global signature over the signature and trusted comment.
 * verify_base64 chains these steps for a key and a signature that each arrive as base64 of a whole
 * file. Every function returns its first failure as text.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/lines.h"

namespace kestrune::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when already initialised, so any non-negative result counts as ready; the
// outcome is cached in a function-local static.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("the cryptography library could not be initialised");
  // Every 4 base64 characters yield at most 3 bytes and the extra 3 cover a partial group: a
  // 56-character key line gets 45 bytes of room, then is resized to its decoded 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Carriage returns and line feeds are skipped; end must reach the end of the text, so trailing
  // characters that are not base64 are refused rather than ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected("invalid base64 text");
  }
  out.resize(length);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto fail = [](std::string_view why) -> std::expected<MinisignPublicKey, std::string> {
    return std::unexpected(fmt::format("invalid minisign public key: {}", why));
  };
  auto lines = base::split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("expected an untrusted comment line and a key line");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return fail(bytes.error());
  // The decoded key is 2 algorithm bytes, an 8-byte key id and a 32-byte public key: 2 + 8 + 32 =
  // 42.
  if (bytes->size() != 42) return fail("the key line has the wrong length");
  if (bytes->compare(0, 2, "Ed") != 0) return fail("unsupported signature algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text) {
  auto fail = [](std::string_view why) -> std::expected<MinisignSignature, std::string> {
    return std::unexpected(fmt::format("invalid minisign signature: {}", why));
  };
  auto lines = base::split_lines(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(
        "expected an untrusted comment, a signature, a trusted comment and a global signature");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != 74) return fail("the signature line has the wrong length");
  MinisignSignature sig;
  // "ED" marks a signature over a BLAKE2b hash of the data, "Ed" one over the data itself; either
  // way the layout is 2 + 8 + 64 = 74 bytes.
  if (bytes->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (bytes->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return fail("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  // Everything after the prefix is kept as is, since the global signature covers exactly these
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return fail(global.error());
  if (global->size() != 64) return fail("the global signature has the wrong length");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                        const MinisignSignature& signature,
                                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected("the cryptography library could not be initialised");
  // Comparing the 8-byte ids first gives a signature from another key a clearer message than a
  // failed check.
  if (key.key_id != signature.key_id) {
    return std::unexpected("the signature was made with a different key than the configured one");
  }
  int status = 0;
  if (signature.prehashed) {
    // The prehashed form signs an unkeyed hash of the whole data at the library's largest hash
    // size.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    status = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                         key.key.data());
  } else {
    status = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                         key.key.data());
  }
  if (status != 0) return std::unexpected("the signature does not match the archive");

  // The global message is the 64 signature bytes followed by the trusted comment, so a changed
  // comment fails here even when the data signature matched.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return std::unexpected("the signature's trusted comment does not verify");
  }
  return {};
}

std::expected<void, std::string> verify_base64(std::string_view pubkey_base64,
                                               std::string_view signature_base64,
                                               std::span<const std::uint8_t> data) {
  // The key argument is base64 of a whole key file, whose second line is base64 again;
  // parse_public_key decodes that inner line.
  auto key_text = decode_base64(pubkey_base64);
  if (!key_text) return std::unexpected(fmt::format("invalid public key: {}", key_text.error()));
  auto key = parse_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig_text = decode_base64(signature_base64);
  if (!sig_text) return std::unexpected(fmt::format("invalid signature: {}", sig_text.error()));
  auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  return verify(*key, *sig, data);
}

}  // namespace kestrune::updater
