/*
 * Runs HTTPS GET requests through libcurl's easy interface and streams each response into an
 * HttpSink. A Transfer shared with the write callback tells the sink the status and declared
 * length exactly once: before the first body piece, or after the transfer when the body is empty.
 * A sink that answers false makes the callback refuse the piece, which libcurl reports as a write
 * error that http_get turns back into the status. The second http_get builds a sink that collects
 * the body up to a byte limit.
 */
#include "updater/http_client.h"

#include <sys/socket.h>

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace kestrune::updater {
namespace {

// Function-local static, so curl_global_init runs once on the first request and its outcome,
// failure included, is reused by every later call.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Reaches write_piece through CURLOPT_WRITEDATA and lives on http_get's stack for the whole
// transfer.
struct Transfer {
  CURL* curl = nullptr;
  HttpSink* sink = nullptr;
  bool started = false;
  bool stopped = false;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Announces the headers once; false when the sink asked to stop.
  bool start() {
    // Later calls repeat the sink's first answer instead of asking it again.
    if (started) return !stopped;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> content_length;
    if (length >= 0) content_length = static_cast<std::uint64_t>(length);
    if (sink->on_headers && !sink->on_headers(status(), content_length)) stopped = true;
    return !stopped;
  }
};

size_t write_piece(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Returning fewer bytes than offered makes libcurl abort with CURLE_WRITE_ERROR, which http_get
  // recognises through stopped.
  if (!transfer->start()) return 0;  // stops the transfer
  if (transfer->sink->on_piece && !transfer->sink->on_piece(std::string_view(data, bytes))) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

// The connection's socket, not inherited by programs this one starts.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  return ::socket(address->family, address->socktype, address->protocol);
#endif
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<long, std::string> http_get(const HttpRequest& request, HttpSink& sink) {
  auto fail = [&](std::string_view cause) -> std::expected<long, std::string> {
    return std::unexpected(
        fmt::format("error sending request for url ({}): {}", request.url, cause));
  };
  if (!curl_ready()) return fail("the HTTP library could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("the HTTP library could not be initialised");

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string accept = "Accept: " + request.accept;
  headers.reset(curl_slist_append(nullptr, accept.c_str()));
  if (!headers) return fail("out of memory");

  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{curl.get(), &sink};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Both the first URL and every redirect target are limited to https, so a redirect to plain http
  // fails.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // One value serves as the connect timeout and as the low-speed window; with the default 30
  // seconds, under 1 byte a second for 30 seconds ends in CURLE_OPERATION_TIMEDOUT.
  const long stall = static_cast<long>(request.stall_time.count());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, stall);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_piece);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(c);
  // A stop the sink asked for is not a failure: the caller gets the status and judges from its own
  // state.
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return transfer.status();
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fail(fmt::format("the transfer stalled: less than {} byte a second for {} seconds",
                            kStallBytesPerSecond, stall));
  }
  if (code != CURLE_OK) {
    return fail(error_buffer[0] != '\0' ? std::string_view(error_buffer)
                                        : std::string_view(curl_easy_strerror(code)));
  }
  transfer.start();  // an empty body still announces its headers
  return transfer.status();
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request,
                                                  std::uint64_t max_body) {
  HttpResponse response;
  HttpSink sink;
  bool too_long = false;
  sink.on_headers = [&](long, std::optional<std::uint64_t> length) {
    // A declared length over the limit stops the transfer before any body arrives; with no
    // declared length only the pieces are checked.
    too_long = length && *length > max_body;
    return !too_long;
  };
  sink.on_piece = [&](std::string_view piece) {
    // The body never exceeds max_body, so the subtraction cannot wrap; with max_body 10 and 8
    // bytes held, a 3-byte piece exceeds the remaining 2 and stops.
    too_long = piece.size() > max_body - response.body.size();
    if (!too_long) response.body.append(piece);
    return !too_long;
  };
  auto status = http_get(request, sink);
  if (!status) return std::unexpected(status.error());
  // A stopped transfer still yields a status, so only this flag tells that the limit was hit.
  if (too_long) {
    return std::unexpected(
        fmt::format("error sending request for url ({}): the response is larger "
                    "than the limit of {} bytes",
                    request.url, max_body));
  }
  response.status = *status;
  return response;
}

}  // namespace kestrune::updater
