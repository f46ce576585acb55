// The digest that ties a request file to the request the application wrote: the SHA-256
// of the file's bytes in lowercase hexadecimal. The application hands it to the helper as
// an argument of the prompt it starts, which no other process can change afterwards, and
// the helper obeys a request file only when its bytes give that digest.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::protocol {

// 64 lowercase hexadecimal digits.
std::string request_digest(std::string_view bytes);

// True when `digest` is exactly request_digest(bytes).
bool digest_matches(std::string_view bytes, std::string_view digest);

}  // namespace kestrune::protocol
