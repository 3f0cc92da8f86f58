#include <gtest/gtest.h>

#include "app_config/assets.h"
#include "app_config/config.h"
#include "table_builder.h"

namespace kyv::app_config {
namespace {

using assetgen::build_table;
using assetgen::SourceFile;

constexpr const char* kPolicy = kDefaultContentSecurityPolicy;

std::string header_or(const AssetResponse& r, std::string_view name, std::string fallback = "<none>") {
  const std::string* v = r.header(name);
  return v ? *v : fallback;
}

TEST(AssetRequestPath, CutsDecodesAndDefaults) {
  struct Case { const char* uri; const char* path; };
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"kyvapp://localhost", "index.html"},
      {"kyvapp://localhost/", "index.html"},
      {"/index.html?x=1#top", "index.html"},
      {"/web-access-ladder/level%2D01.html", "web-access-ladder/level-01.html"},
      {"/web-access-ladder/level-01.html/", "web-access-ladder/level-01.html"},
      {"kyvapp://localhost/feishu-callback?code=1", "feishu-callback"},
      {"/a%ffb", "a\xef\xbf\xbd" "b"},
      {"/100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_request_path(c.uri), c.path) << c.uri;
}

TEST(AssetContentType, SignatureThenExtension) {
  struct Case { const char* path; std::string bytes; const char* type; };
  const Case cases[] = {
      {"assets/app.js", "const a = 1;", "text/javascript"},
      {"assets/app.mjs", "export {}", "text/javascript"},
      {"assets/app.css", "body{}", "text/css"},
      {"assets/f.woff2", std::string("wOF2\0\1\0\0", 8), "font/woff2"},
      {"img/logo.png", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"img/logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},  // .svg wins over sniffing
      {"feishu-callback", "<!DOCTYPE html><html></html>", "text/html"},
      {"data.json", "{\"a\":1}", "application/json"},
      {"favicon.ico", "not an icon", "image/vnd.microsoft.icon"},
      {"notes.txt", "plain", "text/plain"},
      {"settings/profile", "no signature", "text/html"},  // anything else
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}

TEST(AssetUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("a\xe4\xb8\xad" "b"), "a\xe4\xb8\xad" "b");
  EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(to_valid_utf8("\xe4\xb8"), "\xef\xbf\xbd");           // truncated: one replacement
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
  EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // overlong
}

TEST(AssetTable, EveryKeyFindsItsOwnEntryAndOthersMissInOneProbe) {
  std::vector<SourceFile> files;
  for (int i = 0; i < 600; ++i) files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", std::to_string(i)});
  auto built = build_table(files, 2);
  const auto table = built->view();
  EXPECT_EQ(table.files.buckets.size(), 120u);  // (600 + 4) / 5
  for (const auto& f : files) {
    const AssetEntry* e = table.files.find(f.key);
    ASSERT_NE(e, nullptr) << f.key;
    EXPECT_EQ(e->key, f.key);
    EXPECT_EQ(lookup_asset(table, f.key).value(), f.content);
  }
  EXPECT_EQ(table.files.find("/assets/chunk-600.js"), nullptr);
  EXPECT_EQ(table.files.find("/assets/chunk-1.j"), nullptr);
  EXPECT_EQ(table.shared_hashes.size(), 600u);
  EXPECT_TRUE(table.page_hashes.buckets.empty());

  auto empty = build_table({}, 1);
  EXPECT_TRUE(empty->view().files.buckets.empty());
  EXPECT_FALSE(lookup_asset(empty->view(), "/index.html").has_value());
}

TEST(ServeAsset, ResolutionAndFallbacks) {
  auto built = build_table({{"/index.html", "<!doctype html><p>home</p>"},
                            {"/feishu-callback.html", "<html><p>callback</p></html>"},
                            {"/web-access-ladder/level-01.html", "<!doctype html><p>level 1</p>"},
                            {"/docs/index.html", "<!doctype html><p>docs</p>"},
                            {"/assets/app-1a2b3c4d.js", "console.log(1)"},
                            {"/broken.html", "<p>\xff</p>"}},
                           2);
  const auto table = built->view();
  struct Case { const char* uri; const char* body; const char* type; };
  const Case cases[] = {
      {"/", "<!doctype html><p>home</p>", "text/html"},
      {"/index.html?x=1#top", "<!doctype html><p>home</p>", "text/html"},
      {"/feishu-callback", "<html><p>callback</p></html>", "text/html"},
      {"/web-access-ladder/level%2D01.html", "<!doctype html><p>level 1</p>", "text/html"},
      {"/web-access-ladder/level-01.html/", "<!doctype html><p>level 1</p>", "text/html"},
      {"/docs", "<!doctype html><p>docs</p>", "text/html"},
      {"/web-access-ladder", "<!doctype html><p>home</p>", "text/html"},
      {"/INDEX.HTML", "<!doctype html><p>home</p>", "text/html"},
      {"/settings/profile", "<!doctype html><p>home</p>", "text/html"},  // client route
      {"/assets/app-1a2b3c4d.js", "console.log(1)", "text/javascript"},
      {"/broken.html", "<p>\xef\xbf\xbd</p>", "text/html"},
  };
  for (const auto& c : cases) {
    const AssetResponse r = serve_asset(table, c.uri, "http://127.0.0.1:5123", std::string(kPolicy));
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
    EXPECT_EQ(header_or(r, "Content-Type"), c.type) << c.uri;
    EXPECT_EQ(header_or(r, "Access-Control-Allow-Origin"), "http://127.0.0.1:5123") << c.uri;
    const bool html = std::string_view(c.type) == "text/html";
    EXPECT_EQ(header_or(r, "Content-Security-Policy"), html ? kPolicy : "<none>") << c.uri;
  }
  // Without a configured policy no page gets the header.
  EXPECT_EQ(serve_asset(table, "/", "", std::nullopt).header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(serve_asset(table, "/", "", std::nullopt).header("Access-Control-Allow-Origin"), nullptr);
}

TEST(ServeAsset, MissingIndexAnswers500AndDamagedStreamsFallBack) {
  auto built = build_table({{"/app.js", "x"}, {"/about.html", "<p>about</p>"}}, 1);
  const auto table = built->view();
  for (auto [uri, path] : {std::pair{"/", "index.html"}, std::pair{"/nope/", "nope"}}) {
    const AssetResponse r = serve_asset(table, uri, "http://localhost:5123", std::string(kPolicy));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, std::string("asset not found: ") + path);
    EXPECT_EQ(header_or(r, "Content-Type"), "text/plain");
    EXPECT_EQ(header_or(r, "Access-Control-Allow-Origin"), "http://localhost:5123");
  }

  // A truncated stream counts as absent: the page falls back to index.html.
  std::vector<SourceFile> pages(2);
  pages[0] = {"/index.html", "<p>home</p>"};
  pages[1] = {"/about.html", std::string(5000, 'a')};
  auto good = build_table(std::move(pages), 1);
  auto damaged = good->view();
  std::vector<AssetEntry> entries(damaged.files.entries.begin(), damaged.files.entries.end());
  for (auto& e : entries)
    if (e.key == "/about.html") e.compressed = e.compressed.substr(0, e.compressed.size() / 2);
  damaged.files.entries = entries;
  EXPECT_FALSE(lookup_asset(damaged, "/about.html").has_value());
  EXPECT_EQ(serve_asset(damaged, "/about.html", "", std::nullopt).body, "<p>home</p>");
}

TEST(ServeAsset, PolicyCarriesInlineScriptHashesOfThePage) {
  auto built = build_table({{"/index.html", "<html><script></script><script src=\"/a.js\"></script></html>"},
                            {"/a.js", "1"}},
                           1);
  const auto table = built->view();
  ASSERT_EQ(policy_hashes(table, "/index.html").size(), 2u);  // the script file and the inline script
  const AssetResponse r = serve_asset(table, "/", "", std::string(kPolicy));
  EXPECT_EQ(header_or(r, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; "
            "object-src 'none'; base-uri 'none'");
}

TEST(EmbeddedAssets, FixtureFrontEndIsServed) {
  struct Case { const char* uri; const char* type; bool policy; };
  const Case cases[] = {
      {"/", "text/html", true},
      {"/index.html", "text/html", true},
      {"/assets/index-3f9c2a1b.js", "text/javascript", false},
      {"/assets/index-8d41e0c7.css", "text/css", false},
      {"/assets/fixture-sans-5b7e19a2.woff2", "font/woff2", false},
      {"/app-icon.png", "image/png", false},
      {"/library/some/client/route", "text/html", true},
  };
  const std::string index = lookup_asset(embedded_asset_table(), "/index.html").value();
  for (const auto& c : cases) {
    const AssetResponse r = serve_asset(c.uri, "http://127.0.0.1:5123");
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(header_or(r, "Content-Type"), c.type) << c.uri;
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, c.policy) << c.uri;
    if (c.policy) {
      EXPECT_EQ(r.body, index);
    }
  }
  EXPECT_EQ(embedded_asset_table().files.entries.size(), 5u);
  EXPECT_EQ(embedded_asset_table().shared_hashes.size(), 1u);
}

}  // namespace
}  // namespace kyv::app_config
