// Embeddings: one vector of 32-bit floats per text, through the embedding
// route. An OpenAI-compatible endpoint is called in batches, one after the
// other over one model client; the reserved connection "builtin-local" hands
// all texts to the built-in local model once it is ready.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai_config/routes.h"
#include "core/result.h"

namespace kyv::ai_config {

using Vector = std::vector<float>;

// ---- the built-in local model ----------------------------------------------------

struct EmbeddingBuiltinStatus {
  std::string status;  // "not_downloaded", "downloading", "ready" or "failed"
  std::optional<std::string> error;  // for "failed"
};

// What embeddings need of the built-in model's manager.
class BuiltinEmbeddingModel {
 public:
  virtual ~BuiltinEmbeddingModel() = default;
  virtual EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle& app) = 0;
  virtual Result<std::filesystem::path> embedding_root_dir(const AppHandle& app) = 0;
  // One vector per text, in input order. Blocking and CPU-bound.
  virtual Result<std::vector<Vector>> infer_batch(const std::filesystem::path& model_dir,
                                                  const std::vector<std::string>& texts) = 0;
};

// Installs the built-in model's manager (the index writer does at start-up).
// Until one is installed the model reports "failed" with "本地向量模型未就绪",
// so a request fails at once instead of waiting for a download.
void set_builtin_embedding_model(std::shared_ptr<BuiltinEmbeddingModel> model);

// How the built-in route waits for the model: a poll every 400 ms, for at
// most 3600 s. Tests shorten both.
struct BuiltinWaitTiming {
  std::chrono::milliseconds poll_interval{400};
  std::chrono::milliseconds limit{3'600'000};
};
void set_builtin_wait_timing(BuiltinWaitTiming timing);

// ---- operations --------------------------------------------------------------------

// Texts per request: KYV_AI_EMBED_BATCH_MAX clamped to 1..128; 12 when unset
// or not a whole number.
size_t embed_input_batch_max();

// The vectors of all texts, in input order. An empty list answers at once.
// The first failing batch ends the call; nothing partial is returned.
Result<std::vector<Vector>> embed(const AppHandle& app, std::vector<std::string> texts);

// One request. Vectors are put in the order of their "index"; an answer with
// another count than the texts, or unequal dimensions, fails. Server errors
// (5xx) and rate limits (429 with an OpenAI error other than
// "insufficient_quota") are retried with a growing, randomised back-off for
// up to 15 minutes.
Result<std::vector<Vector>> embed_one_batch(const ModelClient& client, const std::string& model,
                                            const std::vector<std::string>& texts);

// The request summary lines: sizes, and with KYV_AI_LOG_EMBED_FULL on, the texts.
void log_embed_request(const std::vector<std::string>& texts);

}  // namespace kyv::ai_config
