// Vector search of the online document library: one POST per search with
// the signed-in session's base address and token, answer rows mapped to
// chunk hits of source "__kxserver__" (path = library name, NUL, path).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "vector_store/chunk_hit.h"

namespace kyv::kxserver_vector {

using vector_store::ChunkHit;

// What a search needs of the signed-in session.
struct SessionCredentials {
  std::string business_base_url;
  std::string access_token;  // secret: never logged
};

// The session lives in the application shell; start-up installs its reader.
// Empty: signed out.
void set_session_provider(std::function<std::optional<SessionCredentials>()> provider);

inline constexpr const char* kUserAgent = "KYVEditor2/0.5.18 kxserver-vector";

// KYV_KXSERVER_VECTOR_TIMEOUT_MS as read: 5000 unless an unsigned decimal
// (optional "+"), then clamped to 500..45000.
std::chrono::milliseconds timeout_from_text(std::optional<std::string_view> text);

// One answer row as a chunk hit; nothing when its library name or path is blank.
std::optional<ChunkHit> hit_from_row(std::string_view library_name, std::string_view path,
                                     std::optional<std::string_view> title, std::optional<std::string_view> snippet,
                                     std::optional<double> score);

Result<std::vector<ChunkHit>> search_blocking(const std::string& query, uint64_t top_k,
                                              const std::optional<std::string>& library_name);
// Never fails: a failure is one standard-error line and no hits. Records
// the stage "remote".
std::vector<ChunkHit> search_kxserver_docs_lenient(const std::string& query, uint64_t limit,
                                                   const std::optional<std::string>& library_name);

}  // namespace kyv::kxserver_vector
