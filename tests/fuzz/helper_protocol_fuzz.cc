// Fuzzes the readers of the helper protocol: the helper's request reading (wrapped form,
// then bare form) and the application's reading of the helper's answer. Whatever decodes
// must encode back to exactly the bytes that were consumed, and decode again equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  check_round_trip<CleanResult>(bytes, protocol::decode_clean_result);
  check_round_trip<protocol::SidecarRequest>(bytes, protocol::decode_sidecar_request);
  check_round_trip<protocol::ElevatedCleanRequest>(bytes, protocol::decode_elevated_clean_request);
  // The helper's own reading never fails in any other way than with a text.
  (void)protocol::decode_helper_request(bytes);
  return 0;
}
