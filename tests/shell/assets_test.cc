/*
 * Tests serving embedded files: serve_asset takes a path from request_path, looks it up by
 * slash-prefixed key, falls back through ".html", "/index.html" and the root page, and returns
 * decompressed bytes with a content type. content_type_for sniffs bytes before trusting the
 * extension. A set without an index page answers unknown paths with a plain-text 500.
 */
#include "shell/assets.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrune::fixtures {
// site_assets holds the eight-entry site used by most tests; no_index_assets has no entry for the
// root page.
std::span<const shell::EmbeddedAsset> site_assets();
std::span<const shell::EmbeddedAsset> no_index_assets();
}  // namespace kestrune::fixtures

namespace kestrune::shell {
namespace {

// Built on first use and shared by every test.
const AssetSet& site() {
  static const AssetSet set(fixtures::site_assets());
  return set;
}

TEST(EmbeddedAssets, ToolKeysEveryFileBySlashAndRelativePath) {
  // Two entries beyond the six listed are /about.html and /data.json, which the lookup cases
  // reach.
  EXPECT_EQ(site().size(), 8u);
  for (const char* key : {"/index.html", "/assets/index-AB-12.js", "/assets/style.css",
                          "/docs/index.html", "/logo.png", "/icon.svg"}) {
    EXPECT_TRUE(site().find(key).has_value()) << key;
  }
  // Keys keep their leading slash, so a relative path matches nothing.
  EXPECT_FALSE(site().find("index.html").has_value());
}

struct LookupCase {
  const char* url;
  const char* key;
  const char* content_type;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

// The URL's scheme, host, query, fragment, trailing slash and percent escapes must all be handled
// before the entry is found.
TEST_P(AssetLookup, ResolvesRequestToEntry) {
  const auto& c = GetParam();
  AssetResponse r = serve_asset(site(), request_path(c.url));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.key, c.key);
  EXPECT_EQ(r.content_type, c.content_type);
}

// A missing file of any extension, even .png or .js, gets the page document with status 200.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetLookup,
    ::testing::Values(
        LookupCase{"kestrune://localhost", "/index.html", "text/html"},
        LookupCase{"kestrune://localhost/", "/index.html", "text/html"},
        LookupCase{"kestrune://localhost/index.html", "/index.html", "text/html"},
        LookupCase{"kestrune://localhost/assets/index-AB-12.js", "/assets/index-AB-12.js",
                   "text/javascript"},
        LookupCase{"kestrune://localhost/assets/index-AB-12.js/", "/assets/index-AB-12.js",
                   "text/javascript"},
        LookupCase{"kestrune://localhost/assets/index-AB-12.js?v=3#top", "/assets/index-AB-12.js",
                   "text/javascript"},
        LookupCase{"kestrune://localhost/assets/index%2DAB-12.js", "/assets/index-AB-12.js",
                   "text/javascript"},
        LookupCase{"kestrune://localhost/assets/style.css", "/assets/style.css", "text/css"},
        LookupCase{"kestrune://localhost/logo.png", "/logo.png", "image/png"},
        LookupCase{"kestrune://localhost/icon.svg", "/icon.svg", "image/svg+xml"},
        LookupCase{"kestrune://localhost/data.json", "/data.json", "application/json"},
        // Fallbacks: ".html", "/index.html", then the page document.
        LookupCase{"kestrune://localhost/about", "/about.html", "text/html"},
        LookupCase{"kestrune://localhost/docs", "/docs/index.html", "text/html"},
        LookupCase{"kestrune://localhost/docs/", "/docs/index.html", "text/html"},
        LookupCase{"kestrune://localhost/settings/projects", "/index.html", "text/html"},
        LookupCase{"kestrune://localhost/missing.png", "/index.html", "text/html"},
        LookupCase{"kestrune://localhost/missing.js", "/index.html", "text/html"}));

// The stored entry is compressed; the body is its decompressed text.
TEST(EmbeddedAssets, ServesDecompressedBytes) {
  AssetResponse r = serve_asset(site(), "/assets/index-AB-12.js");
  EXPECT_EQ(r.body, "export const fixture = \"script\";\n");
}

// The message names the decoded path without its slashes, or index.html for the root: "/a%20b/"
// gives "a b".
TEST(EmbeddedAssets, SetWithoutIndexAnswers500ForUnknownPaths) {
  AssetSet set(fixtures::no_index_assets());
  EXPECT_EQ(serve_asset(set, "/app.js").status, 200);
  for (auto [path, named] : {std::pair{"/missing", "missing"}, std::pair{"/", "index.html"},
                             std::pair{"/a%20b/", "a b"}}) {
    AssetResponse r = serve_asset(set, path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, std::string("asset not found: ") + named);
  }
}

// An entry that fails to decompress is skipped like an absent one, so the fallback page answers
// with 200.
TEST(EmbeddedAssets, EntryThatDoesNotDecompressCountsAsMissing) {
  auto good = site().find("/index.html");
  ASSERT_TRUE(good);
  const EmbeddedAsset entries[] = {{"/broken.js", "not brotli at all"}, {"/index.html", *good}};
  AssetSet set(entries);
  AssetResponse r = serve_asset(set, "/broken.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.key, "/index.html");
  // Half of a valid stream fails too, so a truncated entry gives no partial body.
  EXPECT_FALSE(brotli_decompress(std::string_view(*good).substr(0, good->size() / 2)));
}

// Bad or cut-short escapes stay literal; a decoded byte that is not valid UTF-8 becomes the
// replacement character U+FFFD.
TEST(EmbeddedAssets, InvalidUtf8AfterDecodingIsReplaced) {
  EXPECT_EQ(percent_decode("a%2Db%zz%"), "a-b%zz%");
  EXPECT_EQ(percent_decode("%FFx"), "\xEF\xBF\xBDx");
}

// PNG bytes named .js are a PNG, and markup named .txt is HTML even after leading spaces.
TEST(ContentType, SignatureBeforeExtension) {
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  struct Case {
    std::string bytes;
    const char* path;
    const char* type;
  };
  // An unknown extension, or none, gives text/html.
  for (const Case& c : std::initializer_list<Case>{
           {png, "picture.js", "image/png"},
           {"<!DOCTYPE html><p>", "page.txt", "text/html"},
           {"  <html>", "page", "text/html"},
           {"<svg/>", "icon.svg", "image/svg+xml"},
           {"a{}", "x.less", "text/css"},
           {"a,b", "x.csv", "text/csv"},
           {"x", "x.ico", "image/vnd.microsoft.icon"},
           {"x", "x.mjs", "text/javascript"},
           {"{}", "x.jsonld", "application/ld+json"},
           {"x", "x.mp4", "video/mp4"},
           {"x", "x.bin", "application/octet-stream"},
           {"x", "x.rtf", "application/rtf"},
           {"x", "x.txt", "text/plain"},
           {"x", "x.woff3", "text/html"},
           {"x", "noextension", "text/html"},
       }) {
    EXPECT_EQ(content_type_for(c.bytes, c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace kestrune::shell
