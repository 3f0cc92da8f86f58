// Downloading the built-in model: candidate locations ordered by latency,
// streamed into "model.onnx.part" with a running SHA-256, progress events
// "embedding-builtin-download", then manifest and installation. In fixture
// mode the 69-byte fixture package is written instead, without network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embedding_builtin/embedding_builtin.h"

namespace kyv::embedding_builtin {

// The two default locations and the digest of the file they serve come from
// the build (empty unless configured); tests replace them in-process, as they
// do the limits.
struct DownloadSettings {
  std::string mirror_url;
  std::string hub_url;
  std::string default_sha256;
  std::chrono::milliseconds connect_timeout{15'000};
  // An attempt fails when fewer than `stall_min_bytes` arrive within one
  // `stall_window` (a slow link still finishes; a stalled one does not hang).
  std::chrono::milliseconds stall_window{60'000};
  uint64_t stall_min_bytes = 1024;
  std::chrono::milliseconds probe_timeout{8'000};
  std::chrono::milliseconds probe_connect_timeout{5'000};
  std::chrono::milliseconds sidecar_timeout{30'000};
  std::chrono::milliseconds progress_interval{400};
};
DownloadSettings download_settings();
void set_download_settings(DownloadSettings settings);

inline constexpr const char* kDownloadEvent = "embedding-builtin-download";
// 37 characters "KYV_EMBEDDING_BGE_M3_FIXTURE_MODEL_V1" and 32 underscores.
std::string fixture_package();

std::vector<std::string> download_candidate_urls();
std::optional<uint64_t> probe_url_latency_ms(const std::string& url);
std::string source_label_for_url(std::string_view url);
std::string format_bytes(uint64_t n);
// "{} 秒", "{} 分 {} 秒", "{} 小时 {} 分", or "计算中" without an estimate.
std::string format_eta(std::optional<uint64_t> secs);
void emit_download_progress(const AppHandle& app, const EmbeddingBuiltinProgress& progress);
Result<EmbeddingManifest> write_manifest_for_model(const std::filesystem::path& root, const std::string& digest);
Result<EmbeddingManifest> extract_manifest_from_download(std::string_view bytes, const std::filesystem::path& root);
Result<void> run_download_blocking(const AppHandle& app, const std::filesystem::path& root);
// The command: one download at a time; a second request answers the current
// status at once.
Result<EmbeddingBuiltinStatus> embedding_builtin_download(const AppHandle& app);

}  // namespace kyv::embedding_builtin
