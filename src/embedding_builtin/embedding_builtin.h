// The built-in local embedding model: its directory and manifest, the
// process-wide runtime record and status, the deterministic fixture mode, the
// route probe and the download (download.h).
//
// Real inference is not bound: verified model files answer with a fixed
// message, and only the fixture mode (KYV_EMBEDDING_BGE_M3_FIXTURE) or the
// fixture package produce vectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_config/embeddings.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::commands {
class Router;
}

namespace kyv::embedding_builtin {

using doc_store::AppHandle;

inline constexpr std::string_view kSpaceId = "bge-m3-int8-dense-v1";
inline constexpr uint32_t kDim = 1024;
inline constexpr std::string_view kFixtureMagic = "KYV_EMBEDDING_BGE_M3_FIXTURE";
inline constexpr const char* kNotReadyText = "本地向量模型未就绪";
inline constexpr const char* kInferenceUnboundText =
    "ORT 推理管线待绑定生产 ONNX 权重（见 docs/contract-harness/builtin-embedding-bge-m3/final-report.md）";

struct EmbeddingManifest {
  std::string version;
  std::string space_id;
  uint32_t dim = 0;
  std::string quant;
  std::string model_file;
  std::string sha256;
  std::optional<std::string> tokenizer_file;
};
KYV_RECORD(EmbeddingManifest, KYV_FIELD(version, "version"), KYV_FIELD(space_id, "spaceId"), KYV_FIELD(dim, "dim"),
           KYV_FIELD(quant, "quant"), KYV_FIELD(model_file, "modelFile"), KYV_FIELD(sha256, "sha256"),
           KYV_FIELD(tokenizer_file, "tokenizerFile"));

struct EmbeddingBuiltinProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::optional<std::string> message;
  std::optional<double> bytes_per_sec;
  std::optional<double> percent;
  std::optional<uint64_t> eta_secs;
  std::optional<std::string> source_label;
  std::optional<uint32_t> source_index;
  std::optional<uint32_t> source_count;
};
// Absent fields are left out, except `total` (null).
Json to_json(const EmbeddingBuiltinProgress& p);

enum class State : uint8_t { NotDownloaded = 0, Downloading = 1, Ready = 2, Failed = 3 };
std::string_view state_name(State s);

struct EmbeddingBuiltinStatus {
  std::string state;
  EmbeddingBuiltinProgress progress;
  std::optional<std::string> error;
  bool is_active_route = false;
  bool configured = false;
  bool callable = false;
  std::optional<std::string> probe_detail;
};
Json to_json(const EmbeddingBuiltinStatus& s);

struct EmbeddingRouteSnapshot {
  std::string endpoint_id;
  std::string model;
  bool configured = false;
  bool builtin = false;
};

struct EmbeddingRouteProbe {
  std::string endpoint_id;
  std::string model;
  bool configured = false;
  bool callable = false;
  std::optional<std::string> reason;
  bool is_builtin = false;
  bool suggest_builtin = false;
};
Json to_json(const EmbeddingRouteProbe& p);

// <app data>/kyv-embedding/bge-m3-int8
Result<std::filesystem::path> embedding_root_dir(const AppHandle& app);
Result<EmbeddingManifest> read_manifest(const std::filesystem::path& root);
// Pretty JSON with two spaces, every key, `tokenizerFile` null when absent.
std::string manifest_text(const EmbeddingManifest& m);
// dim, spaceId, quant, sha256, then `modelFile` as one path component.
Result<void> validate_manifest(const EmbeddingManifest& m);
// The digest of the model file, read in pieces. A verdict is kept while the
// manifest digest and the file's device, inode, size and modification time
// stay the same.
Result<void> verify_model_file(const std::filesystem::path& root, const EmbeddingManifest& m);
bool disk_ready(const std::filesystem::path& root);
// Number of whole-file digests computed so far (for tests).
uint64_t model_digest_count();

void set_runtime(State state, EmbeddingBuiltinProgress progress, std::optional<std::string> error);
EmbeddingRouteSnapshot route_snapshot(const AppHandle& app);
EmbeddingBuiltinStatus build_status(const AppHandle& app, State state, EmbeddingBuiltinProgress progress,
                                    std::optional<std::string> error);
EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle& app);

bool fixture_mode_enabled();
std::vector<float> fixture_embed_one(std::string_view text);
Result<std::vector<std::vector<float>>> infer_batch(const std::filesystem::path& root,
                                                    const std::vector<std::string>& texts);
EmbeddingRouteProbe probe_embedding_route(const AppHandle& app);

// The model behind the "builtin-local" route; installed at start-up.
void install_builtin_embedding_model();
void register_commands(commands::Router& router);

namespace detail {
// Tests only: the runtime record back to "not_downloaded", verdicts dropped.
void reset_runtime_for_test();
// Test-and-set of the download's start: the current status when a download
// runs, else nothing (and the state is now "downloading").
std::optional<std::pair<EmbeddingBuiltinProgress, std::optional<std::string>>> begin_download();
}  // namespace detail

}  // namespace kyv::embedding_builtin
