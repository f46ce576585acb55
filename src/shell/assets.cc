/*
 * Serves web assets stored Brotli-compressed under keys such as "/index.html". serve_asset
 * normalises a request path and looks up the exact key, then the key with ".html", then with
 * "/index.html", then "/index.html". It decompresses the first hit that decodes and names its type
 * with content_type_for, which checks an ".svg" path first, then leading-byte signatures, then the
 * file extension. request_path and percent_decode turn a URL into the path that serve_asset takes.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"
#include "base/utf8.h"

namespace kestrune::shell {

namespace {

constexpr std::string_view kTarget = "kestrune::shell::assets";
constexpr std::size_t kWorkBuffer = 4096;

// Answers -1 for any non-hex character, so a "%zz" sequence is kept literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading whitespace is skipped and tags are matched without regard to case. A tag counts only
// when a space or '>' follows it: "  <DIV>x" is HTML, while "<divx" and a text ending right after
// "<div" are not.
bool looks_like_html(std::string_view bytes) {
  auto start = bytes.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return false;
  std::string_view text = bytes.substr(start);
  static constexpr std::array<std::string_view, 17> tags = {"<!doctype html",
                                                            "<html",
                                                            "<head",
                                                            "<script",
                                                            "<iframe",
                                                            "<h1",
                                                            "<div",
                                                            "<font",
                                                            "<table",
                                                            "<a",
                                                            "<style",
                                                            "<title",
                                                            "<b",
                                                            "<body",
                                                            "<br",
                                                            "<p",
                                                            "<!--"};
  for (auto tag : tags) {
    if (!base::starts_with_nocase(text, tag)) continue;
    if (text.size() == tag.size()) return false;
    char next = text[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// The type recognised from the leading bytes, or none.
std::optional<std::string_view> sniff(std::string_view b) {
  // The length check comes first, so inputs shorter than a signature never match.
  auto has = [&](std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  if (has(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (has(0, "\xff\xd8\xff")) return "image/jpeg";
  if (has(0, "GIF87a") || has(0, "GIF89a")) return "image/gif";
  if (has(0, "RIFF") && has(8, "WEBP")) return "image/webp";
  // The icon and wasm signatures contain NUL bytes, so their length is given explicitly; built
  // from a C string they would end at the first NUL.
  if (has(0, std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (has(0, "%PDF-")) return "application/pdf";
  if (has(0, std::string_view("\0asm", 4))) return "application/wasm";
  if (has(0, "wOFF")) return "font/woff";
  if (has(0, "wOF2")) return "font/woff2";
  if (looks_like_html(b)) return "text/html";
  return std::nullopt;
}

// Only the part after the last slash is searched for a dot, and the extension is lower-cased:
// "/assets/App.JS" gives "text/javascript". A missing or unknown extension falls back to
// "text/html".
std::string_view by_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "mp4") return "video/mp4";
  if (ext == "bin") return "application/octet-stream";
  if (ext == "rtf") return "application/rtf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

}  // namespace

AssetSet::AssetSet(std::span<const EmbeddedAsset> entries) {
  // The compressed bytes are stored as given; decompression happens per request in serve_asset.
  for (const auto& e : entries) entries_.emplace(e.key, e.compressed);
}

std::optional<std::string_view> AssetSet::find(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::string request_path(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  if (scheme != std::string_view::npos) {
    auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  auto end = rest.find_first_of("?#");
  return std::string(rest.substr(0, end));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it to be decoded; "%4" at the end is copied as is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // Decoded escapes can form any byte sequence, so the result goes through base::lossy_text before
  // it is used as a key.
  return base::lossy_text(out);
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  // The compressed size only guesses the starting capacity; the output grows as needed.
  out.reserve(compressed.size());
  std::array<std::uint8_t, kWorkBuffer> in_buf{};
  std::array<std::uint8_t, kWorkBuffer> out_buf{};
  std::size_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Input is refilled only when the decoder asks for more. With more output pending, the unread
    // input stays in place and only the output buffer is drained again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // Input used up while the decoder still wants more means truncated data; the result then
      // stays NEEDS_MORE_INPUT and the answer is empty.
      if (offset >= compressed.size()) break;  // truncated data
      std::size_t n = std::min(kWorkBuffer, compressed.size() - offset);
      std::copy_n(compressed.data() + offset, n, in_buf.data());
      offset += n;
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    // Bytes after the end of the stream are ignored once decoding succeeds.
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view bytes, std::string_view path) {
  // SVG is decided by the path alone, because its text could otherwise be sniffed as HTML.
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain")
    return std::string(*sniffed);
  return std::string(by_extension(path));
}

AssetResponse serve_asset(const AssetSet& assets, std::string_view raw_path) {
  std::string_view trimmed = raw_path;
  // One trailing slash is dropped before decoding, so "/docs/" and "/docs" look up the same keys.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  struct Step {
    std::string key;
    const char* fallback_note;
  };
  // For path "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html", in
  // that order.
  const Step steps[] = {
      {"/" + path, nullptr},
      {"/" + path + ".html", "Asset `{}` not found; fallback to {}.html"},
      {"/" + path + "/index.html", "Asset `{}` not found; fallback to {}/index.html"},
      {"/index.html", "Asset `{}` not found; fallback to index.html"},
  };
  for (const auto& step : steps) {
    // A fallback's note is logged before its lookup, whether or not that key exists.
    if (step.fallback_note) {
      base::log::write(base::log::Level::Debug, kTarget,
                       fmt::format(fmt::runtime(step.fallback_note), path, path));
    }
    auto compressed = assets.find(step.key);
    if (!compressed) continue;
    auto bytes = brotli_decompress(*compressed);
    // Data that fails to decompress falls through to the next fallback, as if missing.
    if (!bytes) continue;
    AssetResponse response;
    response.key = step.key;
    // Only keys ending in ".html" go through base::lossy_text; other assets keep their bytes
    // unchanged.
    if (step.key.ends_with(".html")) *bytes = base::lossy_text(*bytes);
    // The type comes from the requested path, not the key that matched. "docs" served from
    // "/docs.html" has no extension, so it is sniffed, or else falls back to "text/html".
    response.content_type = content_type_for(*bytes, path);
    response.body = std::move(*bytes);
    return response;
  }
  base::log::error(kTarget, "asset not found: {}", path);
  // When no key decodes, the answer is 500 with a plain-text message and an empty key.
  return AssetResponse{500, "text/plain", fmt::format("asset not found: {}", path), ""};
}

}  // namespace kestrune::shell
