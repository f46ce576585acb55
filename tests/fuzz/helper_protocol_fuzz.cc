// Fuzzes the readers of the helper protocol: the helper's request reading (wrapped form,
// then bare form, then the identity list after the record) and the application's reading
// of the helper's answer. Whatever decodes must encode back to exactly the bytes that were
// consumed, and decode again equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/protocol.h"

namespace {

template <class Record, class Decode>
void check_round_trip(std::string_view bytes, Decode decode) {
  auto decoded = decode(bytes);
  if (!decoded) return;
  auto encoded = kestrune::protocol::encode(*decoded);
  if (!encoded) std::abort();  // decoded texts are valid UTF-8, so they must encode
  if (bytes.substr(0, encoded->size()) != *encoded) std::abort();
  auto again = decode(*encoded);
  if (!again || !(*again == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_round_trip<engine::CleanResult>(bytes, protocol::decode_clean_result);
  check_round_trip<protocol::SidecarRequest>(bytes, protocol::decode_sidecar_request);
  check_round_trip<protocol::ElevatedCleanRequest>(bytes, protocol::decode_elevated_clean_request);
  // The helper's own reading never fails in any other way than with a text; the record it
  // read is exactly the bytes it says it consumed.
  std::size_t consumed = 0;
  if (auto request = protocol::decode_helper_request(bytes, &consumed)) {
    if (consumed > bytes.size()) std::abort();
    const std::string_view rest = bytes.substr(consumed);
    if (auto identities = protocol::decode_identities(rest)) {
      const std::string encoded = protocol::encode_identities(*identities);
      if (rest.substr(0, encoded.size()) != encoded) std::abort();
    }
  }
  return 0;
}
