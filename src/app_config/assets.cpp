#include "app_config/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>

#include "app_config/access.h"
#include "app_config/config.h"
#include "core/percent.h"
#include "core/log.h"

namespace kyv::app_config {
namespace {

constexpr std::size_t kBrotliBuffer = 4096;

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Signature sniffing for the kinds a front end ships; text kinds only for
// HTML, XML and shell scripts.
std::optional<std::string_view> sniff(std::string_view b) {
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts("\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "image/gif";
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return "image/webp";
  if (starts("\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts("BM"sv) && b.size() > 14) return "image/bmp";
  if (starts("wOF2"sv)) return "font/woff2";
  if (starts("wOFF"sv)) return "font/woff";
  if (starts("\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts("OTTO"sv)) return "font/otf";
  if (starts("%PDF"sv)) return "application/pdf";
  if (starts("PK\x03\x04"sv)) return "application/zip";
  if (starts("\x1f\x8b"sv)) return "application/gzip";
  if (starts("ftyp"sv, 4)) return "video/mp4";
  if (starts("OggS"sv)) return "audio/ogg";
  if (starts("ID3"sv)) return "audio/mpeg";
  if (starts("\x7f" "ELF"sv)) return "application/x-executable";
  if (starts("#!"sv)) return "text/x-shellscript";
  // Markup: skip leading white space, compare case-insensitively.
  std::size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  std::string_view t = b.substr(i);
  if (t.starts_with("<?xml")) return "text/xml";
  static constexpr std::string_view kHtmlTags[] = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a",             "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (t.size() <= tag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      char c = t[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == tag[k];
    }
    const char next = t[tag.size()];
    if (same && (next == ' ' || next == '>')) return "text/html";
  }
  return std::nullopt;
}

std::string_view type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Pair { std::string_view ext, type; };
  static constexpr Pair kTypes[] = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},  {"less", "text/css"},
      {"sass", "text/css"},      {"styl", "text/css"},       {"csv", "text/csv"},  {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"}, {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},      {"bin", "application/octet-stream"},   {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},  {"txt", "text/plain"},
  };
  for (const auto& p : kTypes)
    if (p.ext == ext) return p.type;
  return "text/html";
}

// Adds hash sources to one directive of a policy, creating the directive
// (with 'self') when the policy lacks it.
std::string add_sources(const std::string& policy, std::string_view directive,
                        const std::vector<std::string_view>& sources) {
  if (sources.empty()) return policy;
  std::vector<std::string> parts;
  bool found = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string part = policy.substr(start, end - start);
    const auto first = part.find_first_not_of(' ');
    const auto last = part.find_last_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
    if (!part.empty()) {
      const std::string_view name = std::string_view(part).substr(0, part.find(' '));
      if (name == directive) {
        found = true;
        for (auto s : sources) part += fmt::format(" {}", s);
      }
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  if (!found) {
    std::string part = fmt::format("{} 'self'", directive);
    for (auto s : sources) part += fmt::format(" {}", s);
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) need = 1;
    else if (c == 0xe0) { need = 2; lo = 0xa0; }
    else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) need = 2;
    else if (c == 0xed) { need = 2; hi = 0x9f; }
    else if (c == 0xf0) { need = 3; lo = 0x90; }
    else if (c >= 0xf1 && c <= 0xf3) need = 3;
    else if (c == 0xf4) { need = 3; hi = 0x8f; }
    else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence is one replacement.
    std::size_t k = i + 1;
    int got = 0;
    while (got < need && k < n) {
      const unsigned char b = byte(k);
      const unsigned char min = got == 0 ? lo : 0x80;
      const unsigned char max = got == 0 ? hi : 0xbf;
      if (b < min || b > max) break;
      ++k;
      ++got;
    }
    if (got == need) out.append(s.substr(i, k - i));
    else out += kReplacement;
    i = k;
  }
  return out;
}

std::optional<std::string> lookup_asset(const EmbeddedAssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.files.find(key);
  if (entry == nullptr) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(entry->compressed.size());
  std::array<uint8_t, kBrotliBuffer> buffer;
  const auto* in = reinterpret_cast<const uint8_t*>(entry->compressed.data());
  std::size_t remaining = entry->compressed.size();
  for (;;) {
    std::size_t avail_in = std::min(remaining, kBrotliBuffer);
    const uint8_t* next_in = in;
    std::size_t avail_out = buffer.size();
    uint8_t* next_out = buffer.data();
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t used = static_cast<std::size_t>(next_in - in);
    in += used;
    remaining -= used;
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && remaining == 0) return std::nullopt;  // truncated
  }
}

std::vector<PolicyHash> policy_hashes(const EmbeddedAssetTable& table, std::string_view page_key) {
  std::vector<PolicyHash> out(table.shared_hashes.begin(), table.shared_hashes.end());
  if (const PageHashes* page = table.page_hashes.find(page_key))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

std::string asset_request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path;
  if (uri.starts_with('/')) {
    path = uri;
  } else if (auto sep = uri.find("://"); sep != std::string_view::npos) {
    // Absolute form: whatever follows the authority.
    const auto slash = uri.find('/', sep + 3);
    path = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_content_type(std::string_view path, std::string_view bytes) {
  if (!ends_with_ci(path, ".svg")) {
    if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(type_by_extension(path));
}

AssetResponse serve_asset(const EmbeddedAssetTable& table, std::string_view uri, std::string_view origin,
                          const std::optional<std::string>& policy) {
  const std::string path = asset_request_path(uri);
  auto as_key = [](std::string_view candidate) {
    return candidate.starts_with('/') ? std::string(candidate) : "/" + std::string(candidate);
  };
  const std::string candidates[] = {as_key(path), as_key(path + ".html"), as_key(path + "/index.html"),
                                    "/index.html"};
  AssetResponse response;
  if (!origin.empty()) response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  for (const std::string& key : candidates) {
    auto content = lookup_asset(table, key);
    if (!content) continue;
    const bool html = key.ends_with(".html");
    response.body = html ? to_valid_utf8(*content) : std::move(*content);
    response.headers.emplace_back("Content-Type", asset_content_type(path, response.body));
    if (html && policy) {
      std::vector<std::string_view> scripts, styles;
      if (const PageHashes* page = table.page_hashes.find(key))
        for (const auto& h : page->hashes) (h.kind == PolicyKind::Script ? scripts : styles).push_back(h.source);
      std::string csp = add_sources(*policy, "script-src", scripts);
      csp = add_sources(csp, "style-src", styles);
      response.headers.emplace_back("Content-Security-Policy", std::move(csp));
    }
    return response;
  }
  const std::string error = fmt::format("asset not found: {}", path);
  log::line("app_config", error);
  response.status = 500;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = error;
  return response;
}

AssetResponse serve_asset(std::string_view uri, std::string_view origin) {
  return serve_asset(embedded_asset_table(), uri, origin, app_config().security.content_security_policy);
}

}  // namespace kyv::app_config
