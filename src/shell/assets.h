// The embedded page assets: a read-only map from key ("/index.html") to brotli-compressed
// bytes, and the lookup that serves one request of the web view from it.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::shell {

// One entry of the generated asset table.
struct EmbeddedAsset {
  std::string_view key;         // "/" + the file's path inside the page's build output
  std::string_view compressed;  // the file's bytes, compressed with brotli
};

class AssetSet {
 public:
  AssetSet() = default;
  explicit AssetSet(std::span<const EmbeddedAsset> entries);
  std::optional<std::string_view> find(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string_view, std::string_view, std::less<>> entries_;
};

// What one request is answered with.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string key;  // the key that was found; empty when none was
};

// The part of a URL after the scheme and host, up to the first "?" or "#":
// "kestrune://localhost/a/b.js?x" -> "/a/b.js".
std::string request_path(std::string_view url);

// Resolves a request path against the set: one trailing "/" removed, percent-decoded,
// then the path, path + ".html", path + "/index.html" and "index.html" in turn.
// Status 500 with "asset not found: {}" when none of them is in the set.
AssetResponse serve_asset(const AssetSet& assets, std::string_view path);

// The content type of `bytes` served for `path`: ".svg" first, then the bytes' signature,
// then the path's extension.
std::string content_type_for(std::string_view bytes, std::string_view path);

// Decompresses brotli data; none when the data is not valid brotli.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// Percent-decodes; invalid UTF-8 in the result is replaced by U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace kestrune::shell
