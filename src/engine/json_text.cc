#include "engine/json_text.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestrune::engine {
namespace {

using json = nlohmann::json;

// Line and column of the byte that `consumed` bytes of reading ended on, counted as the
// reader counts them (the column of the end of the text is one past its last byte).
std::string position_text(std::string_view text, std::size_t consumed) {
  const std::string_view read = text.substr(0, std::min(consumed, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t last_break = read.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  return fmt::format(" at line {} column {}", line, consumed - line_start);
}

// The reader's message without its "[json.exception.{kind}.{id}] " tag and without the
// position it may carry ("parse error at line 1, column 2: "), which callers add in
// their own form.
std::string_view bare_message(std::string_view what) {
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  if (what.starts_with("parse error")) {
    if (const auto colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
  }
  return what;
}

// The reader quotes the whole token it was reading ("last read: '...'"), which for an
// unterminated string is the rest of the file. Long tokens keep their start and end,
// cut where no UTF-8 sequence is split.
std::string shorten_last_read(std::string_view message) {
  static constexpr std::string_view kMarker = "last read: '";
  static constexpr std::size_t kKeep = 40;
  const auto start = message.find(kMarker);
  if (start == std::string_view::npos) return std::string(message);
  const std::size_t token_start = start + kMarker.size();
  const auto token_end = message.rfind('\'');
  if (token_end == std::string_view::npos || token_end <= token_start ||
      token_end - token_start <= 2 * kKeep + 3) {
    return std::string(message);
  }
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80;
  };
  std::size_t head_end = token_start + kKeep;
  while (head_end > token_start && continuation(head_end)) --head_end;
  std::size_t tail_start = token_end - kKeep;
  while (tail_start < token_end && continuation(tail_start)) ++tail_start;
  return fmt::format("{}...{}", message.substr(0, head_end), message.substr(tail_start));
}

// Keeps the first fault of the reader with its position instead of throwing it.
class FaultKeeper {
 public:
  explicit FaultKeeper(std::string_view text) : text_(text) {}

  bool parse_error(std::size_t consumed, const std::string& /*last_token*/,
                   const json::exception& error) {
    if (fault_.empty()) {
      fault_ = shorten_last_read(bare_message(error.what())) + position_text(text_, consumed);
    }
    return false;
  }

  const std::string& fault() const { return fault_; }

 private:
  std::string_view text_;
  std::string fault_;
};

// Builds the value as the library's own reader does.
class Collector : public nlohmann::detail::json_sax_dom_parser<json>, public FaultKeeper {
 public:
  Collector(json& root, std::string_view text)
      : json_sax_dom_parser(root, /*allow_exceptions=*/false), FaultKeeper(text) {}
  using FaultKeeper::parse_error;
};

// Hands every event on to `events`.
class Forwarder : public FaultKeeper {
 public:
  Forwarder(json::json_sax_t& events, std::string_view text) : FaultKeeper(text), events_(events) {}

  bool null() { return events_.null(); }
  bool boolean(bool value) { return events_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return events_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return events_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const std::string& text) {
    return events_.number_float(value, text);
  }
  bool string(std::string& value) { return events_.string(value); }
  bool binary(json::binary_t& value) { return events_.binary(value); }
  bool start_object(std::size_t elements) { return events_.start_object(elements); }
  bool key(std::string& value) { return events_.key(value); }
  bool end_object() { return events_.end_object(); }
  bool start_array(std::size_t elements) { return events_.start_array(elements); }
  bool end_array() { return events_.end_array(); }

 private:
  json::json_sax_t& events_;
};

template <class Sax>
std::expected<void, std::string> parse_with(std::string_view text, Sax& sax) {
  // The library would skip a leading byte order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        std::string("syntax error while parsing value - byte order mark at line 1 column 1"));
  }
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(bare_message(error.what())));
  }
  if (!parsed) {
    if (sax.fault().empty()) return std::unexpected(std::string("invalid JSON"));
    return std::unexpected(sax.fault());
  }
  // The library takes a NUL byte for the end of the input: whatever follows the first
  // one would be ignored. Inside a value a NUL is already a fault, so one here stands
  // after the value.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        "syntax error while parsing value - unexpected NUL byte; expected end of input" +
        position_text(text, nul + 1));
  }
  return {};
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text) {
  json root;
  Collector collector(root, text);
  if (auto parsed = parse_with(text, collector); !parsed) return std::unexpected(parsed.error());
  return root;
}

std::expected<void, std::string> parse_json_events(std::string_view text,
                                                   nlohmann::json::json_sax_t& events) {
  Forwarder forwarder(events, text);
  return parse_with(text, forwarder);
}

}  // namespace kestrune::engine
