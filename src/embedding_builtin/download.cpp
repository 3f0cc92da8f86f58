#include "embedding_builtin/download.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "core/env.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/http.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "platform/shell.h"

#ifndef KYV_EMBEDDING_BGE_M3_MIRROR_URL
#define KYV_EMBEDDING_BGE_M3_MIRROR_URL ""
#endif
#ifndef KYV_EMBEDDING_BGE_M3_HUB_URL
#define KYV_EMBEDDING_BGE_M3_HUB_URL ""
#endif
#ifndef KYV_EMBEDDING_BGE_M3_SHA256
#define KYV_EMBEDDING_BGE_M3_SHA256 ""
#endif

namespace kyv::embedding_builtin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_settings_mu;
DownloadSettings g_settings{KYV_EMBEDDING_BGE_M3_MIRROR_URL, KYV_EMBEDDING_BGE_M3_HUB_URL,
                            KYV_EMBEDDING_BGE_M3_SHA256};  // guarded by g_settings_mu

constexpr const char* kPartName = "model.onnx.part";

void report(const AppHandle& app, const EmbeddingBuiltinProgress& progress) {
  set_runtime(State::Downloading, progress, std::nullopt);
  emit_download_progress(app, progress);
}

EmbeddingBuiltinProgress message_only(std::string message) {
  EmbeddingBuiltinProgress p;
  p.message = std::move(message);
  return p;
}

std::string rate_text(double rate) {
  if (!std::isfinite(rate) || rate == 0.0) return "—";
  double clamped = std::min(rate, static_cast<double>(std::numeric_limits<uint64_t>::max()));
  return format_bytes(static_cast<uint64_t>(std::max(clamped, 0.0)));
}

struct AttemptOk {
  std::string digest;
  char first_byte = 0;
};

// Watches the bytes of a transfer in fixed windows and cancels it when one
// window brings fewer than the minimum.
class StallWatch {
 public:
  StallWatch(CancelToken token, std::chrono::milliseconds window, uint64_t min_bytes)
      : thread_([this, token, window, min_bytes](std::stop_token stop) {
          auto window_start = Clock::now();
          uint64_t at_start = 0;
          std::mutex m;
          std::condition_variable_any cv;
          while (!stop.stop_requested()) {
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, std::min<std::chrono::milliseconds>(window / 10 + std::chrono::milliseconds(1),
                                                                       std::chrono::milliseconds(1000)),
                        [] { return false; });
            if (stop.stop_requested()) return;
            if (Clock::now() - window_start < window) continue;
            uint64_t now_bytes = bytes_.load();
            if (now_bytes - at_start < min_bytes) {
              stalled_ = true;
              token.cancel();
              return;
            }
            at_start = now_bytes;
            window_start = Clock::now();
          }
        }) {}
  void add(uint64_t n) { bytes_ += n; }
  bool stalled() const { return stalled_.load(); }
  void stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  ~StallWatch() { stop(); }

 private:
  std::atomic<uint64_t> bytes_{0};
  std::atomic<bool> stalled_{false};
  std::jthread thread_;
};

Result<AttemptOk> attempt(const AppHandle& app, const fs::path& root, const std::string& url, uint32_t i,
                          uint32_t n, const DownloadSettings& settings) {
  std::string label = source_label_for_url(url);
  EmbeddingBuiltinProgress start = message_only(fmt::format("尝试镜像 {}/{} · {}（约 570MB）…", i, n, label));
  start.percent = 0;
  start.source_label = label;
  start.source_index = i;
  start.source_count = n;
  report(app, start);
  fs::path part = root / kPartName;
  std::error_code ec;
  fs::remove(part, ec);

  http::Request req;
  req.url = url;
  req.connect_timeout = settings.connect_timeout;
  req.max_response_size = 1 << 20;  // bounds an error body; a success body streams to the file
  CancelToken token;
  req.cancel = token;
  StallWatch watch(token, settings.stall_window, settings.stall_min_bytes);

  std::ofstream out;
  std::optional<std::string> local_error;
  std::optional<uint64_t> total;
  hash::Sha256 sha;
  uint64_t downloaded = 0;
  std::optional<char> first;
  auto started = Clock::now();
  auto last_report = started;
  uint64_t last_bytes = 0;

  auto on_headers = [&](int status, const http::Headers& headers) {
    if (status < 200 || status >= 300) return true;
    for (const auto& [k, v] : headers)
      if (k == "content-length") {
        try {
          total = std::stoull(v);
        } catch (...) {
        }
      }
    out.open(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      local_error = fmt::format("创建临时文件失败: {}", std::strerror(errno));
      return false;
    }
    return true;
  };
  auto on_chunk = [&](std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      local_error = fmt::format("写入失败: {}", std::strerror(errno));
      return false;
    }
    sha.update(bytes);
    watch.add(bytes.size());
    if (!first && !bytes.empty()) first = bytes[0];
    downloaded = bytes.size() > std::numeric_limits<uint64_t>::max() - downloaded ? std::numeric_limits<uint64_t>::max()
                                                                                  : downloaded + bytes.size();
    auto now = Clock::now();
    if (last_bytes != 0 && now - last_report < settings.progress_interval) return true;
    double interval = std::max(std::chrono::duration<double>(now - last_report).count(), 0.001);
    double instant = static_cast<double>(downloaded > last_bytes ? downloaded - last_bytes : 0) / interval;
    double average = static_cast<double>(downloaded) / std::max(std::chrono::duration<double>(now - started).count(), 0.001);
    double rate = instant > 0 ? 0.65 * average + 0.35 * instant : average;
    EmbeddingBuiltinProgress p;
    p.downloaded = downloaded;
    p.total = total;
    std::string size_text, suffix;
    std::optional<uint64_t> eta;
    if (total) {
      double percent = *total == 0 ? 0.0 : std::min(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0, 100.0);
      p.percent = percent;
      size_text = fmt::format("{} / {}", format_bytes(downloaded), format_bytes(*total));
      suffix = fmt::format(" · {:.0f}%", percent);
      if (rate > 1 && downloaded < *total) {
        double secs = std::ceil(static_cast<double>(*total - downloaded) / rate);
        eta = secs >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(secs);
      }
    } else {
      size_text = format_bytes(downloaded);
    }
    p.eta_secs = eta;
    p.bytes_per_sec = rate;
    p.message = fmt::format("镜像 {}/{} · {} · {} · {}/s · 剩余 {}{}", i, n, label, size_text, rate_text(rate),
                            format_eta(eta), suffix);
    p.source_label = label;
    p.source_index = i;
    p.source_count = n;
    emit_download_progress(app, p);
    set_runtime(State::Downloading, p, std::nullopt);
    last_bytes = downloaded;
    last_report = now;
    return true;
  };

  auto sent = http::send_streaming(req, on_headers, on_chunk);
  watch.stop();
  if (out.is_open()) out.close();
  if (local_error) return fail(*local_error);
  if (!sent) {
    if (watch.stalled())
      return fail(fmt::format("读取失败: timed out: fewer than {} bytes received in {} ms", settings.stall_min_bytes,
                              settings.stall_window.count()));
    if (sent.error().starts_with("error reading response body")) return fail(fmt::format("读取失败: {}", sent.error()));
    return fail(fmt::format("连接失败: {}", sent.error()));
  }
  if (!sent->success()) {
    std::string reason = sent->reason.empty() ? std::string(http::canonical_reason(sent->status)) : sent->reason;
    return fail(std::string(utf8::trim(fmt::format("HTTP {} {}", sent->status, reason))));
  }
  if (downloaded < 64) return fail("下载内容过小，可能不是完整模型");
  return AttemptOk{sha.finish_hex(), first.value_or('\0')};
}

Result<void> rename_part_to(const fs::path& part, const fs::path& target) {
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<void> install(const fs::path& root, const std::string& url, const AttemptOk& got,
                     const DownloadSettings& settings) {
  fs::path part = root / kPartName;
  std::error_code ec;
  EmbeddingManifest manifest;
  if (url.ends_with(".json") || got.first_byte == '{') {
    std::ifstream in(part, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KYV_TRY(manifest, extract_manifest_from_download(bytes, root));
  } else {
    std::string trimmed(utf8::trim(url));
    bool is_default = (!settings.mirror_url.empty() && trimmed == settings.mirror_url) ||
                      (!settings.hub_url.empty() && trimmed == settings.hub_url);
    if (is_default) {
      std::string expected = utf8::to_ascii_lower(settings.default_sha256);
      if (got.digest != expected) {
        fs::remove(part, ec);
        return fail(fmt::format("默认托管模型 sha256 校验失败（期望 {}，实际 {}）", expected, got.digest));
      }
    }
    http::Request side;
    side.url = url + ".manifest.json";
    side.overall_timeout = settings.sidecar_timeout;
    side.connect_timeout = std::min(settings.connect_timeout, settings.sidecar_timeout);
    side.max_response_size = 1 << 20;
    auto sidecar = http::send(side);
    if (sidecar && sidecar->success()) {
      KYV_TRY_VOID(files::write_file_atomic(root / "manifest.json", sidecar->body));
      auto parsed = decode::decode_text<EmbeddingManifest>(sidecar->body);
      if (!parsed) return fail(fmt::format("解析 manifest 失败: {}", parsed.error()));
      manifest = *parsed;
    } else {
      KYV_TRY(manifest, write_manifest_for_model(root, got.digest));
    }
  }
  // Validated before any rename: a manifest names the file the download is
  // moved onto.
  KYV_TRY_VOID(validate_manifest(manifest));
  fs::path model = root / std::string(utf8::trim(manifest.model_file));
  if (fs::exists(part, ec)) KYV_TRY_VOID(rename_part_to(part, model));
  return verify_model_file(root, manifest);
}

Result<void> write_fixture_package(const fs::path& root) {
  std::string content = fixture_package();
  KYV_TRY_VOID(files::write_file_atomic(root / "model.onnx", content));
  EmbeddingManifest m{"fixture-v1", std::string(kSpaceId), kDim, "int8", "model.onnx", hash::sha256_hex(content),
                      std::nullopt};
  KYV_TRY_VOID(files::write_file_atomic(root / "manifest.json", manifest_text(m)));
  KYV_TRY(auto read, read_manifest(root));
  return verify_model_file(root, read);
}

}  // namespace

DownloadSettings download_settings() {
  std::lock_guard lock(g_settings_mu);
  return g_settings;
}

void set_download_settings(DownloadSettings settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = std::move(settings);
}

std::string fixture_package() { return "KYV_EMBEDDING_BGE_M3_FIXTURE_MODEL_V1" + std::string(32, '_'); }

std::vector<std::string> download_candidate_urls() {
  std::vector<std::string> out;
  auto add = [&](std::string_view raw) {
    std::string item(utf8::trim(raw));
    if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
  };
  for (const char* name : {"KYV_EMBEDDING_BGE_M3_URLS", "KYV_EMBEDDING_BGE_M3_URL"}) {
    auto value = env::get(name);
    if (!value || !utf8::is_valid(*value)) continue;
    std::string_view rest(*value);
    while (true) {
      size_t cut = rest.find_first_of("\n\r,;");
      add(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  auto settings = download_settings();
  add(settings.mirror_url);
  add(settings.hub_url);
  return out;
}

std::optional<uint64_t> probe_url_latency_ms(const std::string& url) {
  auto settings = download_settings();
  http::Request req;
  req.method = "HEAD";
  req.url = url;
  req.overall_timeout = settings.probe_timeout;
  req.connect_timeout = settings.probe_connect_timeout;
  auto start = Clock::now();
  auto r = http::send(req);
  if (!r || r->status == 404 || r->status >= 500) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string source_label_for_url(std::string_view url) {
  std::string t(utf8::trim(url));
  // An absolute URL with a host is labelled by its host.
  if (size_t scheme = t.find("://"); scheme != std::string::npos && scheme > 0) {
    bool scheme_ok = std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(scheme), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    std::string_view rest = std::string_view(t).substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    if (host.starts_with('[')) {
      host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
      host = host.substr(0, colon);
    }
    if (scheme_ok && !host.empty()) return std::string(host);
  }
  if (t.size() <= 48) return t;
  return std::string(t.substr(0, utf8::floor_char_boundary(t, 48))) + "…";
}

std::string format_bytes(uint64_t n) {
  double v = static_cast<double>(n);
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.0f} KB", v / 1024.0);
  if (n < 1073741824) return fmt::format("{:.1f} MB", v / 1048576.0);
  return fmt::format("{:.2f} GB", v / 1073741824.0);
}

std::string format_eta(std::optional<uint64_t> secs) {
  if (!secs) return "计算中";
  if (*secs < 60) return fmt::format("{} 秒", *secs);
  if (*secs < 3600) return fmt::format("{} 分 {} 秒", *secs / 60, *secs % 60);
  return fmt::format("{} 小时 {} 分", *secs / 3600, (*secs % 3600) / 60);
}

void emit_download_progress(const AppHandle& app, const EmbeddingBuiltinProgress& p) {
  if (!app.shell) return;
  nlohmann::json sorted;  // keys in byte order
  sorted["toolId"] = "embedding-builtin";
  sorted["downloaded"] = p.downloaded;
  sorted["total"] = p.total ? nlohmann::json(*p.total) : nlohmann::json(nullptr);
  sorted["message"] = p.message ? nlohmann::json(*p.message) : nlohmann::json(nullptr);
  sorted["bytesPerSec"] = p.bytes_per_sec ? nlohmann::json(*p.bytes_per_sec) : nlohmann::json(nullptr);
  sorted["percent"] = p.percent ? nlohmann::json(*p.percent) : nlohmann::json(nullptr);
  sorted["etaSecs"] = p.eta_secs ? nlohmann::json(*p.eta_secs) : nlohmann::json(nullptr);
  sorted["sourceLabel"] = p.source_label ? nlohmann::json(*p.source_label) : nlohmann::json(nullptr);
  sorted["sourceIndex"] = p.source_index ? nlohmann::json(*p.source_index) : nlohmann::json(nullptr);
  sorted["sourceCount"] = p.source_count ? nlohmann::json(*p.source_count) : nlohmann::json(nullptr);
  Json payload = Json::object();
  for (auto it = sorted.begin(); it != sorted.end(); ++it) payload[it.key()] = to_ordered(it.value());
  try {
    app.shell->emit(kDownloadEvent, payload);
  } catch (...) {
  }
}

Result<EmbeddingManifest> write_manifest_for_model(const fs::path& root, const std::string& digest) {
  EmbeddingManifest m{"1", std::string(kSpaceId), kDim, "int8", "model.onnx",
                      utf8::to_ascii_lower(utf8::trim(digest)), std::nullopt};
  KYV_TRY_VOID(validate_manifest(m));
  KYV_TRY_VOID(files::write_file_atomic(root / "manifest.json", manifest_text(m)));
  return m;
}

Result<EmbeddingManifest> extract_manifest_from_download(std::string_view bytes, const fs::path& root) {
  if (bytes.empty() || bytes[0] != '{')
    return fail(
        "下载内容不是有效的模型文件或 manifest JSON。可设置 KYV_EMBEDDING_BGE_M3_URLS 指向 .onnx，或 "
        "KYV_EMBEDDING_BGE_M3_FIXTURE=1 使用测试包。");
  auto parsed = decode::decode_text<EmbeddingManifest>(bytes);
  if (!parsed) return fail(fmt::format("解析 manifest JSON 失败: {}", parsed.error()));
  KYV_TRY_VOID(files::write_file_atomic(root / "manifest.json", bytes));
  return parsed;
}

Result<void> run_download_blocking(const AppHandle& app, const fs::path& root) {
  report(app, message_only("准备下载本地向量检索库…"));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(ec.message());
  if (fixture_mode_enabled()) return write_fixture_package(root);

  auto settings = download_settings();
  auto candidates = download_candidate_urls();
  const auto n = static_cast<uint32_t>(candidates.size());
  if (n == 0) return fail("没有可用的模型下载地址");
  report(app, message_only(fmt::format("正在探测 {} 个镜像延迟…", n)));
  if (n > 1) {
    std::vector<std::pair<uint64_t, std::string>> timed;
    for (auto& c : candidates)
      timed.emplace_back(probe_url_latency_ms(c).value_or(std::numeric_limits<uint64_t>::max()), c);
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < timed.size(); ++k) candidates[k] = timed[k].second;
  }
  std::string last_error;
  for (uint32_t i = 1; i <= n; ++i) {
    const auto& url = candidates[i - 1];
    auto got = attempt(app, root, url, i, n, settings);
    if (got) return install(root, url, *got, settings);
    last_error = fmt::format("{}: {}", source_label_for_url(url), got.error());
    report(app, message_only(fmt::format("镜像 {}/{} 失败（{}），尝试下一地址…", i, n, last_error)));
  }
  return fail(fmt::format(
      "全部镜像下载失败。最后错误：{}。可用环境变量 KYV_EMBEDDING_BGE_M3_URLS 配置多个地址（逗号分隔）。", last_error));
}

Result<EmbeddingBuiltinStatus> embedding_builtin_download(const AppHandle& app) {
  if (auto running = detail::begin_download())
    return build_status(app, State::Downloading, running->first, running->second);
  auto root = embedding_root_dir(app);
  if (!root) {
    set_runtime(State::Failed, {}, root.error());
    return fail(root.error());
  }
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  rt::spawn([promise, app, dir = *root] {
    try {
      promise->set_value(run_download_blocking(app, dir));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  Result<void> outcome = ok();
  try {
    outcome = future.get();
  } catch (const std::exception& e) {
    outcome = fail(fmt::format("下载任务异常: {}", e.what()));
  } catch (...) {
    outcome = fail("下载任务异常: unknown error");
  }
  if (!outcome) {
    set_runtime(State::Failed, {}, outcome.error());
    return fail(outcome.error());
  }
  EmbeddingBuiltinProgress done;
  done.downloaded = 1;
  done.total = 1;
  done.message = "下载完成";
  done.percent = 100;
  set_runtime(State::Ready, done, std::nullopt);
  return sync_status_from_disk(app);
}

}  // namespace kyv::embedding_builtin
