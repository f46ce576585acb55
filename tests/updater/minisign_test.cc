// Verification against signatures and keys made by the real minisign tool.
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

using kestrune::testing::TempDir;
using testing::MinisignKeys;

// Each test gets its own temporary folder, a fresh minisign key pair inside it, and a data file
// that SetUp writes there.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(data_path(), "the archive's bytes\n");
    // Reads the file back so that data_ holds exactly the bytes that the minisign tool signs from
    // disk.
    data_ = testing::read_bytes(data_path());
  }
  std::filesystem::path data_path() const { return dir_ / "archive.tar.gz"; }

  TempDir dir_;
  // Must stay declared after dir_, because members are built in declaration order and this
  // initializer reads dir_.
  MinisignKeys keys_{dir_ / "keys"};
  std::vector<std::uint8_t> data_;
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheData) {
  // The prehashed form is tried first and then the legacy form; parse_signature must report
  // prehashed as the opposite of legacy.
  for (bool legacy : {false, true}) {
    std::string signature = keys_.sign(data_path(), legacy);
    auto sig = parse_signature(decode_base64(signature).value());
    ASSERT_TRUE(sig.has_value()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "kestrune test");
    // Verification goes from the base64 texts, as a configured key and a feed signature would
    // arrive.
    auto ok = verify_base64(keys_.pubkey_base64(), signature, data_);
    EXPECT_TRUE(ok.has_value()) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
}

TEST_F(Minisign, RefusesChangedDataOtherKeysAndForgedTrustedComments) {
  std::string signature = keys_.sign(data_path());
  std::string pubkey = keys_.pubkey_base64();

  std::vector<std::uint8_t> tampered = data_;
  // Flipping the lowest bit of the last byte turns the trailing newline into a different byte, so
  // only the data differs from what was signed.
  tampered.back() ^= 1;
  EXPECT_EQ(verify_base64(pubkey, signature, tampered).error(),
            "the signature does not match the archive");
  // An empty span must fail as well; this check asserts only the failure, not its text.
  EXPECT_FALSE(verify_base64(pubkey, signature, std::span<const std::uint8_t>{}).has_value());

  // A second key pair has a different key id, so the refusal comes from the id check before any
  // signature math.
  MinisignKeys other(dir_ / "other");
  EXPECT_EQ(verify_base64(other.pubkey_base64(), signature, data_).error(),
            "the signature was made with a different key than the configured one");

  // Same key id, different key: the signature itself must fail.
  auto key = parse_public_key(decode_base64(pubkey).value()).value();
  // The key id stays the same and only the key bytes change, so verify gets past the id check and
  // the data signature itself must fail.
  key.key[0] ^= 1;
  auto sig = parse_signature(decode_base64(signature).value()).value();
  EXPECT_FALSE(verify(key, sig, data_).has_value());

  // A changed trusted comment keeps the data signature valid but not the global one.
  key = parse_public_key(decode_base64(pubkey).value()).value();
  // The key is parsed again to undo the flipped byte. The data signature does not cover the
  // trusted comment, so only the global signature can catch this change.
  sig.trusted_comment = "timestamp:0\tfile:other";
  EXPECT_EQ(verify(key, sig, data_).error(), "the signature's trusted comment does not verify");
}

TEST_F(Minisign, ReportsTextsThatAreNotKeysOrSignatures) {
  std::string signature = keys_.sign(data_path());
  std::string pubkey = keys_.pubkey_base64();
  // Each pair is a key text and a signature text, and every pair must be refused. The cases cover
  // base64 that will not decode, decoded text without the expected lines, a signature with a
  // payload that is too short, and a signature given as the key.
  const std::pair<std::string, std::string> cases[] = {
      {"not base64 at all!", signature},
      {pubkey, "%%%"},
      {testing::run("printf 'just one line' | base64 -w0"), signature},
      {pubkey, testing::run("printf 'untrusted comment: x\\nAAAA\\n' | base64 -w0")},
      // The signature file given where the key belongs.
      {signature, signature},
  };
  for (const auto& [key_text, sig_text] : cases) {
    auto result = verify_base64(key_text, sig_text, data_);
    // Only the first 20 characters of each text are printed, which is enough to tell the cases
    // apart in a failure message.
    EXPECT_FALSE(result.has_value()) << key_text.substr(0, 20) << " / " << sig_text.substr(0, 20);
  }
}

}  // namespace
}  // namespace kestrune::updater
