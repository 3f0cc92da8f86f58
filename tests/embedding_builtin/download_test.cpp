#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "../ai_config/fixture.h"
#include "core/hash.h"
#include "embedding_builtin/download.h"
#include "support/fake_model_server.h"

namespace kyv::embedding_builtin {
namespace {

namespace fs = std::filesystem;
using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::FakeRequest;

// A loopback file server: each path answers what the test put there.
struct Route {
  int head_status = 200;
  int get_status = 200;
  std::vector<std::string> chunks;  // sent chunked (no content length) when `chunked`
  bool chunked = false;
  std::chrono::milliseconds chunk_delay{0};
  std::function<void(size_t)> before_chunk;
  std::chrono::milliseconds head_delay{0};
};

class DownloadTest : public ai_config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    detail::reset_runtime_for_test();
    saved_ = download_settings();
    for (const char* v : {"KYV_EMBEDDING_BGE_M3_FIXTURE", "KYV_EMBEDDING_BGE_M3_URLS", "KYV_EMBEDDING_BGE_M3_URL"})
      env_.set(v, std::nullopt);
    DownloadSettings s;
    s.progress_interval = std::chrono::milliseconds(0);
    set_download_settings(s);
    root_ = *embedding_root_dir(app_);
    events_id_ = shell_.subscribe([this](const platform::Event& e) {
      std::lock_guard lock(mu_);
      if (e.name == kDownloadEvent) events_.push_back(e.payload);
    });
    server_.set_handler([this](const FakeRequest& req) -> std::optional<FakeReply> {
      std::lock_guard lock(mu_);
      log_.push_back(req.method + " " + req.path);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        FakeReply missing = FakeReply::bytes("missing", "text/plain");
        missing.status = 404;
        return missing;
      }
      const Route& route = it->second;
      FakeReply r;
      r.headers = {{"Content-Type", "application/octet-stream"}};
      if (req.method == "HEAD") {
        r.status = route.head_status;
        r.headers_delay = route.head_delay;
        return r;
      }
      r.status = route.get_status;
      if (route.chunked) {
        r.chunks = route.chunks;
        r.chunked = true;
        r.chunk_delay = route.chunk_delay;
        r.before_chunk = route.before_chunk;
      } else {
        for (const auto& c : route.chunks) r.body += c;
      }
      return r;
    });
  }
  void TearDown() override {
    shell_.unsubscribe(events_id_);
    set_download_settings(saved_);
    detail::reset_runtime_for_test();
  }
  std::string url(const std::string& path) {
    std::string base = server_.base_url();  // http://127.0.0.1:<port>/v1
    return base.substr(0, base.size() - 3) + path;
  }
  void serve(const std::string& path, Route route) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(route);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void urls(const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& u : list) joined += u + ",";
    env_.set("KYV_EMBEDDING_BGE_M3_URLS", joined);
  }
  static std::string model_bytes() { return std::string(5000, 'M'); }

  DownloadSettings saved_;
  fs::path root_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> log_;
  std::vector<Json> events_;
  uint64_t events_id_ = 0;
  // Declared last: its threads call the handler, which reads the members above.
  FakeModelServer server_;
};

TEST_F(DownloadTest, FixtureModeWritesThePackageWithoutNetwork) {
  env_.set("KYV_EMBEDDING_BGE_M3_FIXTURE", "1");
  auto status = embedding_builtin_download(app_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "ready");
  EXPECT_EQ(fs::file_size(root_ / "model.onnx"), 69u);
  EXPECT_EQ(read_manifest(root_)->version, "fixture-v1");
  EXPECT_TRUE(log().empty());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].dump(),
            R"({"bytesPerSec":null,"downloaded":0,"etaSecs":null,"message":"准备下载本地向量检索库…","percent":null,)"
            R"("sourceCount":null,"sourceIndex":null,"sourceLabel":null,"toolId":"embedding-builtin","total":null})");
}

TEST_F(DownloadTest, LatencyOrderFallbackAndProgress) {
  serve("/slow404", {.head_status = 404, .get_status = 200, .chunks = {model_bytes()}});
  serve("/busy503", {.head_status = 503, .get_status = 503});
  serve("/short", {.head_status = 405, .get_status = 200, .chunks = {"0123456789"}});
  // Slower to answer HEAD than /short, so it is tried second.
  serve("/model.onnx", {.head_status = 200, .chunks = {model_bytes().substr(0, 2000), model_bytes().substr(2000)},
                        .chunked = true, .head_delay = std::chrono::milliseconds(100)});
  urls({url("/slow404"), url("/busy503"), url("/short"), url("/model.onnx")});
  auto status = embedding_builtin_download(app_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "ready");
  auto l = log();
  // HEAD of each, then the reachable ones first in their order: /short fails
  // (too small), /model.onnx succeeds; 404 and 503 were never needed.
  std::vector<std::string> gets;
  for (const auto& line : l)
    if (line.starts_with("GET")) gets.push_back(line);
  EXPECT_EQ(gets, (std::vector<std::string>{"GET /short", "GET /model.onnx", "GET /model.onnx.manifest.json"}));
  auto m = read_manifest(root_);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sha256, hash::sha256_hex(model_bytes()));
  EXPECT_FALSE(fs::exists(root_ / "model.onnx.part"));
  bool saw_failure = false, saw_stream = false;
  for (const auto& e : events()) {
    std::string msg = e["message"].is_string() ? e["message"].get<std::string>() : "";
    if (msg.starts_with("镜像 1/4 失败（127.0.0.1: 下载内容过小，可能不是完整模型）")) saw_failure = true;
    if (e["downloaded"].get<uint64_t>() > 0 && e["sourceIndex"] == 2) {
      saw_stream = true;
      EXPECT_TRUE(e["percent"].is_null());  // no content length
      EXPECT_TRUE(e["etaSecs"].is_null());
      EXPECT_NE(msg.find("剩余 计算中"), std::string::npos) << msg;
    }
  }
  EXPECT_TRUE(saw_failure);
  EXPECT_TRUE(saw_stream);
}

TEST_F(DownloadTest, DefaultDigestMismatchStopsAndSidecarManifestIsUsed) {
  serve("/default.onnx", {.chunks = {model_bytes()}});
  serve("/other.onnx", {.chunks = {model_bytes()}});
  auto s = download_settings();
  s.mirror_url = url("/default.onnx");
  s.default_sha256 = std::string(64, 'a');
  set_download_settings(s);
  auto r = embedding_builtin_download(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("默认托管模型 sha256 校验失败（期望 {}，实际 {}）", std::string(64, 'a'),
                                   hash::sha256_hex(model_bytes())));
  EXPECT_FALSE(fs::exists(root_ / "model.onnx.part"));
  EXPECT_EQ(sync_status_from_disk(app_).state, "failed");

  // A sidecar manifest naming another file name inside the directory.
  s.mirror_url.clear();
  set_download_settings(s);
  std::string sidecar = fmt::format(
      R"({{"version":"2","spaceId":"bge-m3-int8-dense-v1","dim":1024,"quant":"int8","modelFile":"m2.onnx","sha256":"{}"}})",
      hash::sha256_hex(model_bytes()));
  serve("/other.onnx.manifest.json", {.chunks = {sidecar}});
  urls({url("/other.onnx")});
  auto ok_status = embedding_builtin_download(app_);
  ASSERT_TRUE(ok_status) << ok_status.error();
  EXPECT_EQ(ok_status->state, "ready");
  EXPECT_TRUE(fs::exists(root_ / "m2.onnx"));
  EXPECT_EQ(read_manifest(root_)->version, "2");
}

TEST_F(DownloadTest, HostileManifestRenamesNothing) {
  std::string bad = R"({"version":"1","spaceId":"bge-m3-int8-dense-v1","dim":1024,"quant":"int8","modelFile":"../x","sha256":"ab"})";
  serve("/evil.onnx", {.chunks = {model_bytes()}});
  serve("/evil.onnx.manifest.json", {.chunks = {bad}});
  urls({url("/evil.onnx")});
  auto r = embedding_builtin_download(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "manifest modelFile 须为模型目录内的文件名，实际 ../x");
  EXPECT_FALSE(fs::exists(root_.parent_path() / "x"));
  EXPECT_TRUE(fs::exists(root_ / "model.onnx.part"));
}

TEST_F(DownloadTest, StalledBodyHitsTheStallLimit) {
  auto s = download_settings();
  s.stall_window = std::chrono::milliseconds(300);
  s.stall_min_bytes = 1024;
  set_download_settings(s);
  serve("/stall.onnx", {.chunks = {"abc", "def", "ghi"}, .chunked = true, .chunk_delay = std::chrono::milliseconds(400)});
  urls({url("/stall.onnx")});
  auto r = embedding_builtin_download(app_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("读取失败: timed out"), std::string::npos) << r.error();
}

TEST_F(DownloadTest, SecondRequestAnswersDownloadingAtOnce) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> streaming{false};
  serve("/held.onnx", {.chunks = {model_bytes().substr(0, 100), model_bytes().substr(100)},
                       .chunked = true,
                       .before_chunk = [&, released](size_t i) {
                         if (i == 1) {
                           streaming = true;
                           released.wait();
                         }
                       }});
  urls({url("/held.onnx")});
  auto first = std::async(std::launch::async, [&] { return embedding_builtin_download(app_); });
  for (int i = 0; i < 500 && !streaming; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(streaming.load());
  auto second = embedding_builtin_download(app_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->state, "downloading");
  EXPECT_EQ(sync_status_from_disk(app_).state, "downloading");
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->state, "ready");
}

TEST_F(DownloadTest, EveryLocationFailing) {
  serve("/a.onnx", {.get_status = 500});
  urls({url("/a.onnx")});
  auto r = embedding_builtin_download(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "全部镜像下载失败。最后错误：127.0.0.1: HTTP 500 Internal Server Error。可用环境变量 "
            "KYV_EMBEDDING_BGE_M3_URLS 配置多个地址（逗号分隔）。");
  serve("/m.json", {.chunks = {std::string(100, 'x')}});
  urls({url("/m.json")});
  r = embedding_builtin_download(app_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("下载内容不是有效的模型文件或 manifest JSON。")) << r.error();
}

}  // namespace
}  // namespace kyv::embedding_builtin
