#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

#include "ai_config/routes.h"
#include "ai_config/store.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/utf8.h"
#include "embedding_builtin/embedding_builtin.h"

namespace kyv::embedding_builtin {

namespace fs = std::filesystem;

namespace {

struct Runtime {
  std::mutex mu;
  State state = State::NotDownloaded;        // guarded by mu
  EmbeddingBuiltinProgress progress;         // guarded by mu
  std::optional<std::string> error;          // guarded by mu
};
Runtime& runtime() {
  static Runtime r;
  return r;
}

// The identity of a verified model file: while none of it changes the file
// is not hashed again.
struct FileKey {
  std::string path;
  std::string expected;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileKey&) const = default;
};
struct VerdictCache {
  std::mutex mu;
  std::optional<FileKey> key;           // guarded by mu
  Result<void> verdict = ok();          // guarded by mu
  uint64_t digests = 0;                 // guarded by mu
};
VerdictCache& verdicts() {
  static VerdictCache c;
  return c;
}

std::optional<FileKey> file_key(const fs::path& file, const std::string& expected) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  FileKey k;
  k.path = file.string();
  k.expected = expected;
  k.device = st.st_dev;
  k.inode = st.st_ino;
  k.size = st.st_size;
  k.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return k;
}

std::string lower(std::string_view s) { return utf8::to_ascii_lower(s); }

Result<std::string> file_digest(const fs::path& file, uint64_t& size_out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("读取模型文件失败: {}", std::strerror(errno)));
  hash::Sha256 sha;
  std::vector<char> buf(1 << 20);
  size_out = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = in.gcount();
    if (n <= 0) break;
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    size_out += static_cast<uint64_t>(n);
  }
  if (in.bad()) return fail(fmt::format("读取模型文件失败: {}", std::strerror(errno)));
  return sha.finish_hex();
}

Result<void> verify_uncached(const fs::path& file, const std::string& expected) {
  uint64_t size = 0;
  KYV_TRY(auto actual, file_digest(file, size));
  if (size < 64) return fail("模型文件过小，可能下载不完整");
  if (actual != expected) return fail(fmt::format("模型 sha256 校验失败（期望 {}，实际 {}）", expected, actual));
  return ok();
}

bool starts_with_fixture_magic(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(kFixtureMagic.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in.gcount() == static_cast<std::streamsize>(head.size()) && head == kFixtureMagic;
}

}  // namespace

std::string_view state_name(State s) {
  switch (s) {
    case State::NotDownloaded: return "not_downloaded";
    case State::Downloading: return "downloading";
    case State::Ready: return "ready";
    case State::Failed: return "failed";
  }
  return "not_downloaded";
}

Json to_json(const EmbeddingBuiltinProgress& p) {
  Json j = Json::object();
  j["downloaded"] = p.downloaded;
  j["total"] = p.total ? Json(*p.total) : Json(nullptr);
  if (p.message) j["message"] = *p.message;
  if (p.bytes_per_sec) j["bytesPerSec"] = *p.bytes_per_sec;
  if (p.percent) j["percent"] = *p.percent;
  if (p.eta_secs) j["etaSecs"] = *p.eta_secs;
  if (p.source_label) j["sourceLabel"] = *p.source_label;
  if (p.source_index) j["sourceIndex"] = *p.source_index;
  if (p.source_count) j["sourceCount"] = *p.source_count;
  return j;
}

Json to_json(const EmbeddingBuiltinStatus& s) {
  Json j = Json::object();
  j["state"] = s.state;
  j["progress"] = to_json(s.progress);
  j["spaceId"] = kSpaceId;
  j["dim"] = kDim;
  if (s.error) j["error"] = *s.error;
  j["isActiveRoute"] = s.is_active_route;
  j["configured"] = s.configured;
  j["callable"] = s.callable;
  if (s.probe_detail) j["probeDetail"] = *s.probe_detail;
  j["suggestBuiltin"] = false;
  return j;
}

Json to_json(const EmbeddingRouteProbe& p) {
  Json j = Json::object();
  j["endpointId"] = p.endpoint_id;
  j["model"] = p.model;
  j["configured"] = p.configured;
  j["callable"] = p.callable;
  if (p.reason) j["reason"] = *p.reason;
  j["isBuiltin"] = p.is_builtin;
  j["suggestBuiltin"] = p.suggest_builtin;
  return j;
}

Result<fs::path> embedding_root_dir(const AppHandle& app) {
  KYV_TRY(auto data, doc_store::resolve_app_data_dir(app));
  return data / "kyv-embedding" / "bge-m3-int8";
}

Result<EmbeddingManifest> read_manifest(const fs::path& root) {
  std::ifstream in(root / "manifest.json", std::ios::binary);
  if (!in) return fail(fmt::format("读取 manifest 失败: {}", std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!utf8::is_valid(text)) return fail("读取 manifest 失败: stream did not contain valid UTF-8");
  auto m = decode::decode_text<EmbeddingManifest>(text);
  if (!m) return fail(fmt::format("manifest 格式无效: {}", m.error()));
  return m;
}

std::string manifest_text(const EmbeddingManifest& m) { return decode::to_json(m).dump(2); }

Result<void> validate_manifest(const EmbeddingManifest& m) {
  if (m.dim != kDim) return fail(fmt::format("manifest 维度 {} 与期望 {} 不一致", m.dim, kDim));
  if (utf8::trim(m.space_id) != kSpaceId)
    return fail(fmt::format("manifest space_id {} 与期望 {} 不一致", m.space_id, kSpaceId));
  if (utf8::trim(m.quant) != "int8") return fail(fmt::format("manifest 量化档须为 int8，实际 {}", m.quant));
  if (utf8::trim(m.sha256).empty()) return fail("manifest sha256 为空");
  // A downloaded manifest names the file that the download is renamed onto:
  // it must stay inside the model directory.
  auto file = utf8::trim(m.model_file);
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string_view::npos ||
      file.find('\\') != std::string_view::npos)
    return fail(fmt::format("manifest modelFile 须为模型目录内的文件名，实际 {}", m.model_file));
  return ok();
}

Result<void> verify_model_file(const fs::path& root, const EmbeddingManifest& m) {
  KYV_TRY_VOID(validate_manifest(m));
  fs::path file = root / std::string(utf8::trim(m.model_file));
  std::string expected = lower(utf8::trim(m.sha256));
  auto key = file_key(file, expected);
  auto& cache = verdicts();
  if (key) {
    std::lock_guard lock(cache.mu);
    if (cache.key && *cache.key == *key) return cache.verdict;
  }
  auto verdict = verify_uncached(file, expected);
  std::lock_guard lock(cache.mu);
  ++cache.digests;
  // Keep the verdict only when the file did not change while it was read.
  if (key && file_key(file, expected) == key) {
    cache.key = key;
    cache.verdict = verdict;
  } else {
    cache.key.reset();
  }
  return verdict;
}

uint64_t model_digest_count() {
  std::lock_guard lock(verdicts().mu);
  return verdicts().digests;
}

bool disk_ready(const fs::path& root) {
  auto m = read_manifest(root);
  return m && verify_model_file(root, *m);
}

void set_runtime(State state, EmbeddingBuiltinProgress progress, std::optional<std::string> error) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mu);
  rt.state = state;
  rt.progress = std::move(progress);
  rt.error = std::move(error);
}

EmbeddingRouteSnapshot route_snapshot(const AppHandle& app) {
  EmbeddingRouteSnapshot s;
  auto config = ai_config::ensure_ai_config_initialized(app);
  if (!config) {
    s.model = config.error();
    return s;
  }
  const auto& route = config->routing.embedding;
  s.endpoint_id = route.endpoint_id;
  s.model = route.model;
  s.configured = !utf8::trim(route.endpoint_id).empty() && !utf8::trim(route.model).empty();
  s.builtin = utf8::trim(route.endpoint_id) == ai_config::kBuiltinEndpointId;
  return s;
}

EmbeddingBuiltinStatus build_status(const AppHandle& app, State state, EmbeddingBuiltinProgress progress,
                                    std::optional<std::string> error) {
  auto snap = route_snapshot(app);
  EmbeddingBuiltinStatus s;
  s.state = std::string(state_name(state));
  s.configured = snap.configured;
  s.is_active_route = snap.configured && snap.builtin;
  s.callable = s.is_active_route && state == State::Ready;
  if (s.is_active_route && state != State::Ready) {
    switch (state) {
      case State::NotDownloaded: s.probe_detail = "已选择本地向量检索库，请先下载并启用"; break;
      case State::Downloading: s.probe_detail = "正在准备本地检索模型，索引/检索将等待下载完成"; break;
      default: s.probe_detail = error ? *error : std::string("本地下载失败，请到设置重试"); break;
    }
  } else if (state == State::Failed && error && !error->empty()) {
    s.probe_detail = *error;
  }
  s.progress = std::move(progress);
  s.error = std::move(error);
  return s;
}

EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle& app) {
  auto root = embedding_root_dir(app);
  bool ready = root && disk_ready(*root);
  State state;
  EmbeddingBuiltinProgress progress;
  std::optional<std::string> error;
  {
    auto& rt = runtime();
    std::lock_guard lock(rt.mu);
    if (rt.state == State::Downloading || (rt.state == State::Failed && !ready)) {
      state = rt.state;
      progress = rt.progress;
      error = rt.error;
    } else {
      state = ready ? State::Ready : State::NotDownloaded;
      if (ready) {
        progress.downloaded = 1;
        progress.total = 1;
        progress.message = "已下载";
      }
      rt.state = state;
      rt.progress = progress;
      rt.error.reset();
    }
  }
  return build_status(app, state, std::move(progress), std::move(error));
}

bool fixture_mode_enabled() {
  auto v = env::get("KYV_EMBEDDING_BGE_M3_FIXTURE");
  if (!v) return false;
  std::string t = lower(utf8::trim(*v));
  return t == "1" || t == "true";
}

std::vector<float> fixture_embed_one(std::string_view text) {
  std::vector<float> v(kDim, 0.0f);
  std::string h = hash::sha256_hex(text);
  for (size_t i = 0; i < 16; ++i) {
    uint32_t u = 0;
    for (size_t b = 0; b < 4; ++b) u = (u << 8) | static_cast<unsigned char>(h[4 * i + b]);
    float x = static_cast<float>(u) * 0x1p-32f;
    v[i] = x + x - 1.0f;
  }
  float sum = 0.0f;
  for (float c : v) sum += c * c;
  float norm = std::sqrt(sum);
  if (norm > 1e-6f)
    for (float& c : v) c /= norm;
  return v;
}

Result<std::vector<std::vector<float>>> infer_batch(const fs::path& root, const std::vector<std::string>& texts) {
  auto fixture = [&] {
    std::vector<std::vector<float>> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(fixture_embed_one(t));
    return out;
  };
  if (fixture_mode_enabled()) return fixture();
  if (auto m = read_manifest(root)) {
    fs::path file = root / std::string(utf8::trim(m->model_file));
    if (starts_with_fixture_magic(file)) return fixture();
  }
  if (disk_ready(root)) return fail(kInferenceUnboundText);
  return fail(kNotReadyText);
}

EmbeddingRouteProbe probe_embedding_route(const AppHandle& app) {
  auto snap = route_snapshot(app);
  EmbeddingRouteProbe p;
  p.endpoint_id = snap.endpoint_id;
  p.model = snap.model;
  if (!snap.configured) {
    p.suggest_builtin = true;
    p.reason = "检索模型未配置";
    return p;
  }
  p.configured = true;
  if (snap.builtin) {
    auto status = sync_status_from_disk(app);
    p.callable = status.callable;
    p.is_builtin = true;
    p.reason = status.probe_detail;
    return p;
  }
  auto resolved = ai_config::get_embedding_client_and_model(app);
  Result<std::vector<ai_config::Vector>> probed =
      resolved ? ai_config::embed_one_batch(resolved->client, resolved->model, {"kyv embedding probe"})
               : Result<std::vector<ai_config::Vector>>(fail(resolved.error()));
  if (probed) {
    p.callable = true;
  } else {
    p.suggest_builtin = true;
    p.reason = probed.error();
  }
  return p;
}

namespace {

class BuiltinModel final : public ai_config::BuiltinEmbeddingModel {
 public:
  ai_config::EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle& app) override {
    auto s = embedding_builtin::sync_status_from_disk(app);
    return {s.state, s.error};
  }
  Result<fs::path> embedding_root_dir(const AppHandle& app) override {
    return embedding_builtin::embedding_root_dir(app);
  }
  Result<std::vector<ai_config::Vector>> infer_batch(const fs::path& root,
                                                     const std::vector<std::string>& texts) override {
    return embedding_builtin::infer_batch(root, texts);
  }
};

}  // namespace

void install_builtin_embedding_model() { ai_config::set_builtin_embedding_model(std::make_shared<BuiltinModel>()); }

namespace detail {

void reset_runtime_for_test() {
  set_runtime(State::NotDownloaded, {}, std::nullopt);
  std::lock_guard lock(verdicts().mu);
  verdicts().key.reset();
}

std::optional<std::pair<EmbeddingBuiltinProgress, std::optional<std::string>>> begin_download() {
  auto& rt = runtime();
  std::lock_guard lock(rt.mu);
  if (rt.state == State::Downloading) return std::make_pair(rt.progress, rt.error);
  rt.state = State::Downloading;
  return std::nullopt;
}

}  // namespace detail

}  // namespace kyv::embedding_builtin
