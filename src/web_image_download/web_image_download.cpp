#include "web_image_download/web_image_download.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "core/encoding.h"
#include "core/http.h"
#include "core/percent.h"
#include "core/utf8.h"
#include "doc_store/raster_size.h"
#include "url_normalize/whatwg_url.h"

namespace kyv::web_image_download {

namespace {

constexpr size_t kMaxDataUrlBytes = 12'582'912;
constexpr std::string_view kAccept = "image/avif,image/webp,image/apng,image/png,image/jpeg,image/gif,image/*,*/*;q=0.8";

bool looks_like_html(std::string_view content_type, std::string_view body) {
  if (utf8::to_ascii_lower(content_type).find("text/html") != std::string::npos) return true;
  auto head = utf8::to_ascii_lower(utf8::trim_start(body).substr(0, 64));
  return std::string_view(head).starts_with("<!doctype html") || std::string_view(head).starts_with("<html");
}

}  // namespace

std::optional<RasterSize> probe_data_url_raster_dimensions(std::string_view text) {
  auto t = utf8::trim(text);
  if (!t.starts_with("data:image/") || t.size() < 12) return std::nullopt;
  if (utf8::to_ascii_lower(t).find("svg") != std::string::npos) return std::nullopt;
  auto comma = t.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto header = t.substr(0, comma);
  auto payload = t.substr(comma + 1);
  std::string bytes;
  if (header.find(";base64") != std::string_view::npos) {
    // Bound the work before decoding: four characters carry three bytes.
    if (payload.size() > 2 * kMaxDataUrlBytes) return std::nullopt;
    std::string compact;
    compact.reserve(payload.size());
    for (char c : payload)
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
    if (compact.size() / 4 * 3 > kMaxDataUrlBytes + 3) return std::nullopt;
    auto decoded = encoding::base64_decode(compact, encoding::Base64Alphabet::Standard, encoding::Base64Padding::Optional);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  } else {
    if (payload.size() > 3 * kMaxDataUrlBytes) return std::nullopt;
    bytes = percent_decode(payload);
  }
  if (bytes.empty() || bytes.size() > kMaxDataUrlBytes) return std::nullopt;
  return doc_store::raster_dimensions(bytes);
}

std::optional<RasterSize> probe_http_raster_dimensions(std::string_view url) {
  constexpr size_t limit = doc_store::kRasterProbeBytes;
  http::Request request;
  request.url = std::string(utf8::trim(url));
  request.headers = {{"Accept", std::string(kAccept)}, {"Range", fmt::format("bytes=0-{}", limit - 1)}};
  request.connect_timeout = std::chrono::seconds(12);
  request.overall_timeout = std::chrono::seconds(60);
  request.max_redirects = 8;
  request.max_response_size = limit;
  std::string body;
  std::string content_type;
  auto on_headers = [&](int, const http::Headers& headers) {
    for (const auto& [name, value] : headers)
      if (name == "content-type") content_type = value;
    return true;
  };
  // A server that ignores Range still gets no more than the limit read.
  auto on_chunk = [&](std::string_view chunk) {
    body.append(chunk.substr(0, limit - body.size()));
    return body.size() < limit;
  };
  auto response = http::send_streaming(request, on_headers, on_chunk);
  if (!response || !response->success()) return std::nullopt;
  if (body.empty() || looks_like_html(content_type, body)) return std::nullopt;
  return doc_store::raster_dimensions(body);
}

namespace {

// One GET; the status comes back with whatever was read of the body.
Result<std::pair<http::Response, std::string>> get_image(const std::string& url,
                                                         std::optional<std::string> referer) {
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", std::string(kAccept)}};
  if (referer) request.headers.emplace_back("Referer", *referer);
  request.connect_timeout = std::chrono::seconds(12);
  request.overall_timeout = std::chrono::seconds(60);
  request.max_redirects = 8;
  request.max_response_size = kMaxFetchedImageBytes;
  std::string body;
  auto on_chunk = [&](std::string_view chunk) {
    body.append(chunk.substr(0, kMaxFetchedImageBytes - body.size()));
    return body.size() < kMaxFetchedImageBytes;
  };
  KYV_TRY(http::Response response, http::send_streaming(request, {}, on_chunk));
  return std::pair{std::move(response), std::move(body)};
}

}  // namespace

Result<FetchedImage> fetch_session_image_bytes_http_opts(std::optional<std::string_view> page_url,
                                                        std::string_view image_url) {
  const std::string url(utf8::trim(image_url));
  if (!url_normalize::parse_http_url(url)) return fail(fmt::format("仅支持 http/https 图片地址: {}", url));
  // Referers to try in turn: the page, its origin, none.
  std::vector<std::optional<std::string>> referers;
  const std::string page = page_url ? std::string(utf8::trim(*page_url)) : std::string();
  if (auto parsed = url_normalize::parse_http_url(page)) {
    referers.emplace_back(page);
    url_normalize::HttpUrl origin{parsed->scheme, "", "", parsed->host, parsed->port, "/", {}, {}};
    referers.emplace_back(url_normalize::serialize(origin));
  }
  referers.emplace_back(std::nullopt);
  for (size_t i = 0; i < referers.size(); ++i) {
    KYV_TRY(auto answer, get_image(url, referers[i]));
    auto& [response, body] = answer;
    const int status = response.status;
    if ((status == 401 || status == 403) && i + 1 < referers.size()) continue;
    if (!response.success()) return fail(fmt::format("HTTP {}", status));
    const std::string content_type = response.header("content-type").value_or("");
    if (looks_like_html(content_type, body)) return fail("响应为 HTML");
    if (body.empty()) return fail("empty body");
    return FetchedImage{std::move(body), content_type};
  }
  return fail("empty body");
}

}  // namespace kyv::web_image_download
