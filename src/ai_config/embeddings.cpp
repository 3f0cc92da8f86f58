#include "ai_config/embeddings.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "ai_client/diagnostics.h"
#include "ai_config/whole_number.h"
#include "core/decode.h"
#include "core/env.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::ai_config {
namespace {

using namespace std::chrono_literals;

// ---- built-in model -------------------------------------------------------------

class UnavailableBuiltinModel final : public BuiltinEmbeddingModel {
 public:
  EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle&) override {
    return {"failed", std::string("本地向量模型未就绪")};
  }
  Result<std::filesystem::path> embedding_root_dir(const AppHandle&) override {
    return fail("本地向量模型未就绪");
  }
  Result<std::vector<Vector>> infer_batch(const std::filesystem::path&, const std::vector<std::string>&) override {
    return fail("本地向量模型未就绪");
  }
};

std::mutex g_builtin_mu;
std::shared_ptr<BuiltinEmbeddingModel> g_builtin;  // guarded by g_builtin_mu

std::shared_ptr<BuiltinEmbeddingModel> builtin_model() {
  std::lock_guard lock(g_builtin_mu);
  if (!g_builtin) g_builtin = std::make_shared<UnavailableBuiltinModel>();
  return g_builtin;
}

std::mutex g_wait_mu;
BuiltinWaitTiming g_wait_timing;  // guarded by g_wait_mu

BuiltinWaitTiming wait_timing() {
  std::lock_guard lock(g_wait_mu);
  return g_wait_timing;
}

Result<void> wait_for_builtin_ready(const AppHandle& app, BuiltinEmbeddingModel& model) {
  const auto timing = wait_timing();
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    EmbeddingBuiltinStatus status = model.sync_status_from_disk(app);
    if (status.status == "ready") return ok();
    if (status.status == "failed") return fail(status.error.value_or("本地向量模型下载失败，请到设置重试"));
    if (status.status != "downloading" && status.status != "not_downloaded")
      return fail(fmt::format("未知本地 embedding 状态: {}", status.status));
    if (std::chrono::steady_clock::now() - start > timing.limit)
      return fail("等待本地向量模型就绪超时，请到设置查看下载进度");
    if (app.shell) {
      Json payload = Json::object();
      payload["message"] = "正在准备本地检索模型…";
      payload["phase"] = "progress";
      payload["tool"] = "embed";
      app.shell->emit("agent-tool-call", payload);
    }
    std::this_thread::sleep_for(timing.poll_interval);
  }
}

Result<std::vector<Vector>> embed_builtin(const AppHandle& app, const std::vector<std::string>& texts) {
  auto model = builtin_model();
  KYV_TRY_VOID(wait_for_builtin_ready(app, *model));
  KYV_TRY(auto dir, model->embedding_root_dir(app));
  try {
    return model->infer_batch(dir, texts);
  } catch (const std::exception& e) {
    return fail(fmt::format("本地 embedding 任务中止: {}", e.what()));
  }
}

// ---- endpoint answers -------------------------------------------------------------

struct EmbeddingItem {
  std::vector<float> embedding;
  uint64_t index = 0;
};
KYV_RECORD(EmbeddingItem, KYV_FIELD(embedding, "embedding"), KYV_FIELD(index, "index"));

struct EmbeddingsResponse {
  std::string object;
  std::string model;
  std::vector<EmbeddingItem> data;
  Json usage;
};
KYV_RECORD(EmbeddingsResponse, KYV_FIELD(object, "object"), KYV_FIELD(model, "model"), KYV_FIELD(data, "data"),
           KYV_FIELD(usage, "usage"));

// The {"error": {"message", "type"}} object of an OpenAI error answer.
struct ApiError {
  std::string message;
  std::string type;
};

std::optional<ApiError> openai_error_of(const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_object()) return std::nullopt;
  auto message = it->find("message");
  if (message == it->end() || !message->is_string()) return std::nullopt;
  ApiError error{message->get<std::string>(), ""};
  if (auto type = it->find("type"); type != it->end() && type->is_string()) error.type = type->get<std::string>();
  return error;
}

std::string body_preview(const std::string& body) { return utf8::truncate_chars(utf8::from_lossy(body), 800); }

std::string http_error_text(const http::Response& response, const std::optional<ApiError>& error) {
  if (error) {
    std::string text = fmt::format("embeddings HTTP {}: {}", response.status, error->message);
    if (!error->type.empty()) text += fmt::format(" (type: {})", error->type);
    return text;
  }
  // A gateway answer that is no OpenAI error object.
  return fmt::format("failed to deserialize api response: HTTP {}: {}", response.status, body_preview(response.body));
}

bool is_retryable(const http::Response& response, const std::optional<ApiError>& error) {
  if (response.status >= 500 && response.status <= 599) return true;
  return response.status == 429 && error && error->type != "insufficient_quota";
}

// Sends the request, repeating server errors and rate limits with an
// exponential, randomised back-off (0.5 s, ×1.5, ±50 %, at most 60 s) for
// up to 15 minutes after the first attempt.
Result<http::Response> send_with_backoff(const http::Request& request) {
  const auto start = std::chrono::steady_clock::now();
  double wait_s = 0.5;
  std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    KYV_TRY(auto response, http::send(request));
    if (response.success()) return response;
    auto error = openai_error_of(response.body);
    std::string text = http_error_text(response, error);
    if (!is_retryable(response, error)) return fail(text);
    std::uniform_real_distribution<double> jitter(0.5, 1.5);
    auto delay = std::chrono::duration<double>(std::min(wait_s * jitter(rng), 60.0));
    if (std::chrono::steady_clock::now() - start + delay > std::chrono::minutes(15)) return fail(text);
    std::this_thread::sleep_for(delay);
    wait_s = std::min(wait_s * 1.5, 60.0);
  }
}

Result<std::vector<Vector>> read_embeddings(const std::string& body, size_t expected) {
  auto parsed = decode::decode_text<EmbeddingsResponse>(body);
  if (!parsed) return fail(fmt::format("failed to deserialize api response: {}", parsed.error()));
  auto& data = parsed->data;
  // Endpoints may answer in any order; "index" names the input.
  std::stable_sort(data.begin(), data.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  if (data.size() != expected)
    return fail(fmt::format("embeddings response mismatch: expected {} vectors, got {}", expected, data.size()));
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i].index != i)
      return fail(fmt::format("embeddings response mismatch: index {} is missing or repeated", i));
    if (data[i].embedding.size() != data[0].embedding.size())
      return fail(fmt::format("embeddings response mismatch: vector {} has dimension {}, expected {}", i,
                              data[i].embedding.size(), data[0].embedding.size()));
  }
  std::vector<Vector> vectors;
  vectors.reserve(data.size());
  for (auto& item : data) vectors.push_back(std::move(item.embedding));
  return vectors;
}

}  // namespace

void set_builtin_wait_timing(BuiltinWaitTiming timing) {
  std::lock_guard lock(g_wait_mu);
  g_wait_timing = timing;
}

void set_builtin_embedding_model(std::shared_ptr<BuiltinEmbeddingModel> model) {
  std::lock_guard lock(g_builtin_mu);
  g_builtin = std::move(model);
}

size_t embed_input_batch_max() {
  auto value = env::get("KYV_AI_EMBED_BATCH_MAX");
  if (!value) return 12;
  std::string_view v = utf8::trim(*value);
  // Only the digits matter for the clamp: a long run of digits is simply large.
  bool digits_only = !v.empty();
  std::string_view digits = v.starts_with('+') ? v.substr(1) : v;
  if (digits.empty()) digits_only = false;
  for (char c : digits)
    if (c < '0' || c > '9') digits_only = false;
  if (!digits_only) return 12;
  auto number = parse_whole_number(v);
  if (!number) return 128;  // more digits than 64 bits hold
  return static_cast<size_t>(std::clamp<uint64_t>(*number, 1, 128));
}

void log_embed_request(const std::vector<std::string>& texts) {
  size_t total_bytes = 0, total_scalars = 0;
  for (const auto& t : texts) {
    total_bytes += t.size();
    total_scalars += utf8::char_count(t);
  }
  bool full = env::flag_off_by_default("KYV_AI_LOG_EMBED_FULL");
  std::string out = fmt::format("[AI embed] >>> batch texts={} total_bytes={} total_scalars={}", texts.size(),
                                total_bytes, total_scalars);
  for (size_t i = 0; i < texts.size(); ++i) {
    out += fmt::format("\n  [{}] bytes={} scalars={}", i + 1, texts[i].size(), utf8::char_count(texts[i]));
    if (full) out += "\n" + texts[i];
  }
  log::raw(out);
}

Result<std::vector<Vector>> embed_one_batch(const ModelClient& client, const std::string& model,
                                            const std::vector<std::string>& texts) {
  size_t total_bytes = 0;
  for (const auto& t : texts) total_bytes += t.size();
  ai_client::console_diag("embed",
                          fmt::format("batch_begin model={} inputs={} total_bytes={}", model, texts.size(), total_bytes));
  log_embed_request(texts);

  Json body = Json::object();
  body["model"] = model;
  body["input"] = texts;
  http::Request request = client.request("POST", "/embeddings", dump_compact(body));
  auto response = send_with_backoff(request);
  if (!response) return fail(ai_client::format_openai_sdk_error(response.error()));
  auto vectors = read_embeddings(response->body, texts.size());
  if (!vectors) return fail(ai_client::format_openai_sdk_error(vectors.error()));

  size_t dim = vectors->empty() ? 0 : vectors->front().size();
  log::raw(fmt::format("[AI embed] <<< response vectors={} dim={}", vectors->size(), dim));
  ai_client::console_diag("embed", fmt::format("batch_done vectors={} dim={}", vectors->size(), dim));
  return vectors;
}

Result<std::vector<Vector>> embed(const AppHandle& app, std::vector<std::string> texts) {
  if (texts.empty()) return std::vector<Vector>{};
  KYV_TRY(auto config, ensure_ai_config_initialized(app));
  if (utf8::trim(config.routing.embedding.endpoint_id) == kBuiltinEndpointId) return embed_builtin(app, texts);

  const size_t batch_max = embed_input_batch_max();
  ai_client::console_diag("embed", fmt::format("begin total_inputs={} batch_max={}", texts.size(), batch_max));
  KYV_TRY(auto resolved, get_embedding_client_and_model(app));
  std::vector<Vector> all;
  all.reserve(texts.size());
  size_t batch_number = 0;
  for (size_t start = 0; start < texts.size(); start += batch_max, ++batch_number) {
    size_t end = std::min(texts.size(), start + batch_max);
    std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                   texts.begin() + static_cast<std::ptrdiff_t>(end));
    ai_client::console_diag("embed", fmt::format("chunk_loop batch={} size={} accumulated={}", batch_number,
                                                 batch.size(), all.size()));
    KYV_TRY(auto vectors, embed_one_batch(resolved.client, resolved.model, batch));
    for (auto& v : vectors) all.push_back(std::move(v));
  }
  ai_client::console_diag("embed", fmt::format("all_batches_done vectors={}", all.size()));
  return all;
}

}  // namespace kyv::ai_config
