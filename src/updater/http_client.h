// HTTPS GET requests of the updater, over libcurl. Only HTTPS is spoken, redirects
// included; certificates are always verified, against the system's trust store or the CA
// file the settings name.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::updater {

// A request (feed or archive) that moves less than this many bytes a second for
// kStallTime fails, so that a stalled server never keeps an update waiting without end.
inline constexpr long kStallBytesPerSecond = 1;
inline constexpr std::chrono::seconds kStallTime{30};

struct HttpRequest {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;  // the User-Agent header
  std::string ca_file;     // trusted certificate authorities (PEM); empty: the system's
  // Fails the request when connecting takes longer, or when the response moves less than
  // kStallBytesPerSecond for this long: "the transfer stalled: ...".
  std::chrono::seconds stall_time = kStallTime;
};

// Receives one response as it arrives.
struct HttpSink {
  // Once the headers of the final response are in, before any body piece; answering false
  // stops the transfer (the status is still returned).
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_headers;
  // Each piece of the body, in order; answering false stops the transfer.
  std::function<bool(std::string_view piece)> on_piece;
};

// Sends the request and feeds the response to `sink`; answers the final status, or the
// reason the request failed ("error sending request for url (...): ...").
std::expected<long, std::string> http_get(const HttpRequest& request, HttpSink& sink);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The whole response in memory; a body longer than `max_body` bytes (declared or
// received) fails the request before more of it is read.
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request,
                                                  std::uint64_t max_body);

}  // namespace kestrune::updater
