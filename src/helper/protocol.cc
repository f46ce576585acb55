/*
 * Encodes and decodes the helper's binary messages. Integers are little-endian, 8 bytes wide
 * except the 4-byte variant index. Each text is its 64-bit length followed by its bytes, and each
 * list is a 64-bit count followed by its elements. Encoders check that every text is valid UTF-8,
 * size the buffer exactly, then fill it with Writer. Decoders read front to back with Reader, fail
 * on truncation or invalid UTF-8, and leave any bytes after the message unread. CleanResultWriter
 * keeps removed and failed entries already encoded and hands them out between framing integers
 * through pieces().
 */
#include "helper/protocol.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"

namespace kestrune::protocol {
namespace {

// Readers reserve at most this much memory ahead of the data: a count in a message is
// only a claim until its elements have arrived.
constexpr std::size_t kMaxReserveBytes = std::size_t{1} << 20;

// Width of every count, length and u64 on the wire.
constexpr std::size_t kIntegerSize = 8;

// "abc" takes 8 + 3 = 11 bytes.
std::size_t text_size(std::string_view text) { return kIntegerSize + text.size(); }

// {"a", "bc"} takes 8 + 9 + 10 = 27 bytes.
std::size_t strings_size(const std::vector<std::string>& texts) {
  std::size_t size = kIntegerSize;
  for (const auto& text : texts) size += text_size(text);
  return size;
}

// Least significant byte first: 258 appends 02 01 followed by six zero bytes.
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Fills a buffer whose size was computed beforehand.
class Writer {
 public:
  explicit Writer(std::size_t size) { out_.resize(size); }

  void u32(std::uint32_t value) { little_endian(value, 4); }
  void u64(std::uint64_t value) { little_endian(value, 8); }
  void text(std::string_view text) {
    u64(text.size());
    std::memcpy(out_.data() + at_, text.data(), text.size());
    at_ += text.size();
  }
  void raw(std::string_view bytes) {
    std::memcpy(out_.data() + at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  void strings(const std::vector<std::string>& texts) {
    u64(texts.size());
    for (const auto& t : texts) text(t);
  }
  // Moves the buffer out, leaving the Writer empty.
  std::string finish() { return std::move(out_); }

 private:
  // Only the low width bytes are written, so u32 stores 4 bytes of the value.
  void little_endian(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out_[at_++] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }

  std::string out_;
  std::size_t at_ = 0;
};

bool all_valid(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return base::is_valid_utf8(t); });
}

std::unexpected<std::string> invalid_utf8() {
  return std::unexpected(std::string(base::kInvalidUtf8Path));
}

// Reads from the front of the bytes; every step fails with the decoder's description.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::expected<std::uint64_t, std::string> u64() { return little_endian(8); }
  std::expected<std::uint32_t, std::string> u32() {
    auto value = little_endian(4);
    if (!value) return std::unexpected(value.error());
    return static_cast<std::uint32_t>(*value);
  }

  std::expected<std::string, std::string> text() {
    auto length = u64();
    if (!length) return std::unexpected(length.error());
    // The claimed length is compared with what remains before anything is cut, so a huge length
    // fails without allocating.
    if (*length > bytes_.size() - at_) return std::unexpected(std::string("io error: "));
    std::string_view raw = bytes_.substr(at_, static_cast<std::size_t>(*length));
    at_ += raw.size();
    const base::Utf8Fault fault = base::first_utf8_fault(raw);
    // npos means the text is valid. A fault length of 0 means a sequence cut off by the end of the
    // text; otherwise length gives the size of the invalid sequence.
    if (fault.index != std::string_view::npos) {
      if (fault.length == 0) {
        return std::unexpected(fmt::format(
            "string is not valid utf8: incomplete utf-8 byte sequence from index {}", fault.index));
      }
      return std::unexpected(
          fmt::format("string is not valid utf8: invalid utf-8 sequence of {} bytes from index {}",
                      fault.length, fault.index));
    }
    return std::string(raw);
  }

  // A list of T, each element read by `element`. Longer lists than the reservation
  // allows grow as their elements arrive.
  template <class T, class Read>
  std::expected<std::vector<T>, std::string> list(Read element) {
    auto count = u64();
    if (!count) return std::unexpected(count.error());
    // Every element takes at least one integer of the data.
    const std::uint64_t fit = (bytes_.size() - at_) / kIntegerSize;
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(
        std::min({*count, fit, std::uint64_t{kMaxReserveBytes / sizeof(T)}})));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto value = element();
      if (!value) return std::unexpected(value.error());
      out.push_back(std::move(*value));
    }
    return out;
  }

  std::expected<std::vector<std::filesystem::path>, std::string> paths() {
    return list<std::filesystem::path>(
        [this]() -> std::expected<std::filesystem::path, std::string> {
          auto t = text();
          if (!t) return std::unexpected(t.error());
          return std::filesystem::path(std::move(*t));
        });
  }

  std::expected<std::vector<std::string>, std::string> strings() {
    return list<std::string>([this] { return text(); });
  }

  // Bytes consumed so far; decode_helper_request reports it as the end of the request.
  std::size_t position() const { return at_; }

 private:
  std::expected<std::uint64_t, std::string> little_endian(std::size_t width) {
    // at_ never passes the end of the bytes, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < width) {
      return std::unexpected(std::string("io error: unexpected end of file"));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    }
    at_ += width;
    return value;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Paths come before preserve_root_paths, the same order write_elevated uses.
std::expected<ElevatedCleanRequest, std::string> read_elevated(Reader& in) {
  ElevatedCleanRequest request;
  auto paths = in.strings();
  if (!paths) return std::unexpected(paths.error());
  request.paths = std::move(*paths);
  auto preserve = in.strings();
  if (!preserve) return std::unexpected(preserve.error());
  request.preserve_root_paths = std::move(*preserve);
  return request;
}

std::expected<ManagedCleanRequest, std::string> read_managed(Reader& in) {
  ManagedCleanRequest request;
  auto strategy = in.text();
  if (!strategy) return std::unexpected(strategy.error());
  request.strategy = std::move(*strategy);
  auto options = in.strings();
  if (!options) return std::unexpected(options.error());
  request.options = std::move(*options);
  return request;
}

// The write order here and in write_managed must match both the readers above and the *_size
// functions.
void write_elevated(Writer& out, const ElevatedCleanRequest& request) {
  out.strings(request.paths);
  out.strings(request.preserve_root_paths);
}

void write_managed(Writer& out, const ManagedCleanRequest& request) {
  out.text(request.strategy);
  out.strings(request.options);
}

std::size_t elevated_size(const ElevatedCleanRequest& request) {
  return strings_size(request.paths) + strings_size(request.preserve_root_paths);
}

std::size_t managed_size(const ManagedCleanRequest& request) {
  return text_size(request.strategy) + strings_size(request.options);
}

}  // namespace

std::expected<std::string, std::string> encode(const ElevatedCleanRequest& request) {
  // Validation comes first, so a Writer is only started for input that will be fully written.
  if (!all_valid(request.paths) || !all_valid(request.preserve_root_paths)) {
    return invalid_utf8();
  }
  Writer out(elevated_size(request));
  write_elevated(out, request);
  return out.finish();
}

std::expected<std::string, std::string> encode(const ManagedCleanRequest& request) {
  if (!base::is_valid_utf8(request.strategy) || !all_valid(request.options)) return invalid_utf8();
  Writer out(managed_size(request));
  write_managed(out, request);
  return out.finish();
}

std::expected<std::string, std::string> encode(const SidecarRequest& request) {
  if (const auto* elevated = std::get_if<ElevatedCleanRequest>(&request)) {
    if (!all_valid(elevated->paths) || !all_valid(elevated->preserve_root_paths)) {
      return invalid_utf8();
    }
    // The 4-byte variant index precedes the body: 0 for elevated, 1 for managed, matching
    // read_sidecar.
    Writer out(4 + elevated_size(*elevated));
    out.u32(0);
    write_elevated(out, *elevated);
    return out.finish();
  }
  const auto& managed = std::get<ManagedCleanRequest>(request);
  if (!base::is_valid_utf8(managed.strategy) || !all_valid(managed.options)) return invalid_utf8();
  Writer out(4 + managed_size(managed));
  out.u32(1);
  write_managed(out, managed);
  return out.finish();
}

// Only the bytes are appended here; callers raise the list's count separately.
void CleanResultWriter::put_text(List& list, std::string_view text) {
  put_u64(list.bytes, text.size());
  list.bytes.append(text);
}

void CleanResultWriter::removed(std::string_view path) {
  // Validity is sticky: once a text is not UTF-8 it stays false, the entry is still recorded, and
  // pieces() then refuses to produce output.
  valid_ = valid_ && base::is_valid_utf8(path);
  ++removed_.count;
  put_text(removed_, path);
}

void CleanResultWriter::failed(std::string_view path, std::string_view message) {
  valid_ = valid_ && base::is_valid_utf8(path) && base::is_valid_utf8(message);
  ++failed_.count;
  put_text(failed_, path);
  put_text(failed_, message);
}

void CleanResultWriter::append(const engine::CleanResult& part) {
  for (const auto& path : part.removed) removed(path.native());
  for (const auto& [path, message] : part.failed) failed(path.native(), message);
  freed(part.bytes_freed);
}

// Only later's failed entries are taken; its removed entries and bytes freed are dropped. When
// this writer has no failures yet, later's buffer is moved over whole instead of appended.
void CleanResultWriter::append_failed(CleanResultWriter&& later) {
  valid_ = valid_ && later.valid_;
  if (failed_.count == 0) {
    failed_ = std::move(later.failed_);
  } else {
    failed_.count += later.failed_.count;
    failed_.bytes.append(later.failed_.bytes);
  }
  later.failed_ = {};
}

std::expected<std::vector<std::string_view>, std::string> CleanResultWriter::pieces() {
  if (!valid_) return invalid_utf8();
  // framing_ is rebuilt on each call, and the returned views point into this writer's buffers, so
  // they stay valid only while the writer lives unchanged. The order is removed count, removed
  // entries, failed count, failed entries, bytes freed, which is how decode_clean_result reads it.
  framing_.clear();
  put_u64(framing_, removed_.count);
  put_u64(framing_, failed_.count);
  put_u64(framing_, bytes_freed_);
  const std::string_view framing(framing_);
  return std::vector<std::string_view>{framing.substr(0, kIntegerSize), removed_.bytes,
                                       framing.substr(kIntegerSize, kIntegerSize), failed_.bytes,
                                       framing.substr(2 * kIntegerSize)};
}

// Concatenates the pieces into one exactly sized buffer.
std::expected<std::string, std::string> CleanResultWriter::finish() {
  auto parts = pieces();
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::size_t size = 0;
  for (std::string_view part : *parts) size += part.size();
  Writer out(size);
  for (std::string_view part : *parts) out.raw(part);
  return out.finish();
}

std::expected<std::string, std::string> encode(const engine::CleanResult& result) {
  CleanResultWriter out;
  out.append(result);
  return out.finish();
}

// Trailing bytes after the request are neither checked nor reported.
std::expected<ElevatedCleanRequest, std::string> decode_elevated_clean_request(
    std::string_view bytes) {
  Reader in(bytes);
  return read_elevated(in);
}

std::expected<ManagedCleanRequest, std::string> decode_managed_clean_request(
    std::string_view bytes) {
  Reader in(bytes);
  return read_managed(in);
}

namespace {

std::expected<SidecarRequest, std::string> read_sidecar(Reader& in) {
  auto index = in.u32();
  if (!index) return std::unexpected(index.error());
  // Any index other than 0 or 1 fails, and the message names it.
  switch (*index) {
    case 0: {
      auto request = read_elevated(in);
      if (!request) return std::unexpected(request.error());
      return SidecarRequest(std::move(*request));
    }
    case 1: {
      auto request = read_managed(in);
      if (!request) return std::unexpected(request.error());
      return SidecarRequest(std::move(*request));
    }
    default:
      return std::unexpected(
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 2", *index));
  }
}

}  // namespace

std::expected<SidecarRequest, std::string> decode_sidecar_request(std::string_view bytes) {
  Reader in(bytes);
  return read_sidecar(in);
}

std::string encode_identities(const std::vector<engine::FileIdentity>& identities) {
  // Exact size: the count plus 16 bytes per identity, with device before inode.
  Writer out(kIntegerSize + identities.size() * 2 * kIntegerSize);
  out.u64(identities.size());
  for (const engine::FileIdentity& identity : identities) {
    out.u64(identity.device);
    out.u64(identity.inode);
  }
  return out.finish();
}

// A bare elevated request with no variant index, followed directly by the identities list. An
// encoding failure is returned as it is.
std::expected<std::string, std::string> encode_removal_request(
    const ElevatedCleanRequest& request, const std::vector<engine::FileIdentity>& identities) {
  auto record = encode(request);
  if (!record) return record;
  record->append(encode_identities(identities));
  return record;
}

std::expected<std::vector<engine::FileIdentity>, std::string> decode_identities(
    std::string_view bytes) {
  Reader in(bytes);
  return in.list<engine::FileIdentity>([&in]() -> std::expected<engine::FileIdentity, std::string> {
    auto device = in.u64();
    if (!device) return std::unexpected(device.error());
    auto inode = in.u64();
    if (!inode) return std::unexpected(inode.error());
    return engine::FileIdentity{*device, *inode};
  });
}

// Read in the order pieces() writes it: removed paths, failed pairs, then bytes freed.
std::expected<engine::CleanResult, std::string> decode_clean_result(std::string_view bytes) {
  Reader in(bytes);
  engine::CleanResult result;
  auto removed = in.paths();
  if (!removed) return std::unexpected(removed.error());
  result.removed = std::move(*removed);
  using Failure = std::pair<std::filesystem::path, std::string>;
  auto failed = in.list<Failure>([&in]() -> std::expected<Failure, std::string> {
    auto path = in.text();
    if (!path) return std::unexpected(path.error());
    auto message = in.text();
    if (!message) return std::unexpected(message.error());
    return Failure(std::filesystem::path(std::move(*path)), std::move(*message));
  });
  if (!failed) return std::unexpected(failed.error());
  result.failed = std::move(*failed);
  auto bytes_freed = in.u64();
  if (!bytes_freed) return std::unexpected(bytes_freed.error());
  result.bytes_freed = *bytes_freed;
  return result;
}

std::expected<SidecarRequest, std::string> decode_helper_request(std::string_view bytes,
                                                                 std::size_t* consumed) {
  {
    Reader in(bytes);
    if (auto sidecar = read_sidecar(in)) {
      if (consumed != nullptr) *consumed = in.position();
      return sidecar;
    }
  }
  // Only when the sidecar reading fails are the same bytes read as a bare elevated request, and
  // this reading's failure is the one returned. consumed is set only on success.
  Reader in(bytes);
  auto bare = read_elevated(in);
  if (!bare) return std::unexpected(bare.error());
  if (consumed != nullptr) *consumed = in.position();
  return SidecarRequest(std::move(*bare));
}

}  // namespace kestrune::protocol
