/*
 * Turns scan and removal progress variants into compact JSON objects. std::visit with an
 * Overloaded set of lambdas picks the branch for each alternative, and MessageWriter builds the
 * object: the constructor opens it with "type", each member call appends a comma, the key and the
 * value, and done() closes it. Text values are made valid UTF-8 with lossy_text before json_string
 * quotes them. Only a "found" scan message can come out empty, when its location has no JSON text.
 */
#include "engine/events.h"

#include <charconv>
#include <string_view>

#include "base/utf8.h"
#include "engine/json_forms.h"

namespace kestrune::engine {
namespace {

// Builds one message object: "type" first, then the members in the order added.
class MessageWriter {
 public:
  // out_ holds e.g. {"type":"started" and stays open until done() closes it.
  explicit MessageWriter(std::string_view type) {
    out_ = "{\"type\":";
    out_ += json_string(type);
  }

  MessageWriter& number(std::string_view key, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest 64-bit value, 18446744073709551615, so every
    // value fits.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    key_(key);
    out_.append(buffer, end);
    return *this;
  }
  // Message paths and texts are written lossily: bad bytes become U+FFFD.
  MessageWriter& text(std::string_view key, std::string_view value) {
    key_(key);
    out_ += json_string(base::lossy_text(value));
    return *this;
  }
  // An absent value still writes its key, as null, e.g.
  // {"type":"error","path":null,"message":"..."}.
  MessageWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (!value) {
      key_(key);
      out_ += "null";
      return *this;
    }
    return text(key, *value);
  }
  MessageWriter& texts(std::string_view key, const std::vector<std::string>& values) {
    key_(key);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_.push_back(',');
      out_ += json_string(base::lossy_text(values[i]));
    }
    out_.push_back(']');
    return *this;
  }
  // The text is inserted as it stands, so it must already be one complete JSON value, as a
  // location's text is.
  MessageWriter& raw(std::string_view key, std::string_view json_text) {
    key_(key);
    out_ += json_text;
    return *this;
  }
  // The text is moved out, so each writer yields one message.
  std::string done() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  // Every key begins with a comma, which is valid because the constructor always writes the "type"
  // member first; keys are not escaped, and only literal keys are passed.
  void key_(std::string_view key) {
    out_ += ",\"";
    out_ += key;
    out_ += "\":";
  }
  std::string out_;
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<std::string> to_json_text(const ScanEvent& event) {
  using namespace scan_event;
  return std::visit(
      Overloaded{
          [](const Started& e) -> std::optional<std::string> {
            return MessageWriter("started").number("totalPaths", e.total_paths).done();
          },
          [](const Searching& e) -> std::optional<std::string> {
            return MessageWriter("searching")
                .text("path", e.path)
                .number("pathsScanned", e.paths_scanned)
                .done();
          },
          [](const Found& e) -> std::optional<std::string> {
            // A location that has no JSON text drops the whole message.
            auto location = to_json_text(e.location);
            if (!location) return std::nullopt;
            return MessageWriter("found").raw("location", *location).done();
          },
          [](const SizeCalculated& e) -> std::optional<std::string> {
            return MessageWriter("sizeCalculated")
                .text("path", e.path)
                .number("size", e.size)
                .done();
          },
          [](const Completed&) -> std::optional<std::string> {
            // e.g. {"type":"completed"}: this scan message carries no members.
            return MessageWriter("completed").done();
          },
          [](const Error& e) -> std::optional<std::string> {
            return MessageWriter("error")
                .optional_text("path", e.path)
                .text("message", e.message)
                .done();
          },
      },
      event);
}

// Every removal alternative yields a text: its lambdas return std::string, which becomes the
// optional.
std::optional<std::string> to_json_text(const CleanEvent& event) {
  using namespace clean_event;
  return std::visit(
      Overloaded{
          [](const Started& e) {
            return MessageWriter("started").number("totalItems", e.total_items).done();
          },
          [](const Removing& e) {
            return MessageWriter("removing").text("path", e.path).number("index", e.index).done();
          },
          [](const Removed& e) {
            return MessageWriter("removed")
                .text("path", e.path)
                .number("bytesFreed", e.bytes_freed)
                .done();
          },
          [](const Failed& e) {
            return MessageWriter("failed").text("path", e.path).text("error", e.error).done();
          },
          [](const Completed& e) {
            return MessageWriter("completed").number("totalFreed", e.total_freed).done();
          },
          [](const ElevationRequired& e) {
            // e.g. {"type":"elevationRequired","paths":["/a","/b"]}.
            return MessageWriter("elevationRequired").texts("paths", e.paths).done();
          },
      },
      event);
}

}  // namespace kestrune::engine
