// Serving the embedded front end: request path resolution with the
// single-page fallback to index.html, decompression, content types and the
// content-security policy of HTML pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config/asset_types.h"

namespace kyv::app_config {

// The table compiled into this program (generated at build time).
const EmbeddedAssetTable& embedded_asset_table();

// Decompressed content of the file with that key; nullopt when absent or when
// its stream does not decode.
std::optional<std::string> lookup_asset(const EmbeddedAssetTable& table, std::string_view key);

// The shared hashes plus the page's own.
std::vector<PolicyHash> policy_hashes(const EmbeddedAssetTable& table, std::string_view page_key);

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (exact case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// The request URI (origin-form "/x?y", or absolute under the front-end origin)
// as a path: query and fragment cut, one trailing "/" removed, percent-decoded
// (invalid UTF-8 becomes U+FFFD), "" -> "index.html", one leading "/" removed.
std::string asset_request_path(std::string_view uri);

// Content type from the bytes' signature, or from the path's extension when
// the path ends in ".svg" or the signature is unknown or plain text.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// `origin` fills Access-Control-Allow-Origin (omitted when empty). `policy`
// is the configured content-security policy (none: no header).
AssetResponse serve_asset(const EmbeddedAssetTable& table, std::string_view uri, std::string_view origin,
                          const std::optional<std::string>& policy);

// The compiled table with the configured policy.
AssetResponse serve_asset(std::string_view uri, std::string_view origin = {});

// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace kyv::app_config
