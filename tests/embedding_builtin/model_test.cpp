#include <cmath>
#include <fstream>

#include "../ai_config/fixture.h"
#include "core/hash.h"
#include "core/utf8.h"
#include "embedding_builtin/download.h"
#include "embedding_builtin/embedding_builtin.h"

namespace kyv::embedding_builtin {
namespace {

namespace fs = std::filesystem;

std::string manifest_json(const std::string& overrides_dim = "1024", const std::string& space = "bge-m3-int8-dense-v1",
                          const std::string& quant = "int8", const std::string& sha = "x",
                          const std::string& extra = R"(, "version": "1", "tokenizerFile": null)") {
  return fmt::format(R"({{"spaceId": "{}", "dim": {}, "quant": "{}", "modelFile": "model.onnx", "sha256": "{}"{}}})",
                     space, overrides_dim, quant, sha, extra);
}

Result<EmbeddingManifest> parse(const std::string& text) { return decode::decode_text<EmbeddingManifest>(text); }

TEST(Manifest, ParseAndValidate) {
  struct Case {
    std::string text;
    std::string want;  // "" = valid
  };
  const Case cases[] = {
      {manifest_json("768", "other", "INT8", ""), "manifest 维度 768 与期望 1024 不一致"},
      {manifest_json("1024", "  bge-m3-int8-dense-v1 "), ""},
      {manifest_json("1024", "bge-m3-int8-dense-v1", "INT8"), "manifest 量化档须为 int8，实际 INT8"},
      {manifest_json("1024", "x"), "manifest space_id x 与期望 bge-m3-int8-dense-v1 不一致"},
      {manifest_json("1024", "bge-m3-int8-dense-v1", "int8", "  "), "manifest sha256 为空"},
      {manifest_json("1024", "bge-m3-int8-dense-v1", "int8", "x", R"(, "version": "1")"), ""},
  };
  for (const auto& c : cases) {
    auto m = parse(c.text);
    ASSERT_TRUE(m) << m.error();
    auto v = validate_manifest(*m);
    if (c.want.empty()) EXPECT_TRUE(v) << c.text;
    else EXPECT_EQ(v ? std::string() : v.error(), c.want) << c.text;
  }
  EXPECT_FALSE(parse(manifest_json("1024", "bge-m3-int8-dense-v1", "int8", "x", "")));  // no version
  EXPECT_FALSE(parse(R"({"version": "1", "version": "2", "spaceId": "s", "dim": 1, "quant": "q", "modelFile": "m", "sha256": "s"})"));
  EXPECT_FALSE(parse(R"({"version": 1, "spaceId": "s", "dim": 1, "quant": "q", "modelFile": "m", "sha256": "s"})"));
  // The model file must be one name inside the model directory.
  for (const char* bad : {"../x", "a/b", "a\\b", "..", " ", "."}) {
    auto m = parse(manifest_json());
    m->model_file = bad;
    auto v = validate_manifest(*m);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error(), fmt::format("manifest modelFile 须为模型目录内的文件名，实际 {}", bad));
  }
  // Written with every key, two-space indentation, tokenizerFile null.
  EmbeddingManifest m{"1", "bge-m3-int8-dense-v1", 1024, "int8", "model.onnx", "ab", std::nullopt};
  EXPECT_EQ(manifest_text(m),
            "{\n  \"version\": \"1\",\n  \"spaceId\": \"bge-m3-int8-dense-v1\",\n  \"dim\": 1024,\n  \"quant\": \"int8\",\n"
            "  \"modelFile\": \"model.onnx\",\n  \"sha256\": \"ab\",\n  \"tokenizerFile\": null\n}");
}

TEST(FixtureEmbedding, EmptyTextVector) {
  auto v = fixture_embed_one("");
  ASSERT_EQ(v.size(), 1024u);
  double sum = 0;
  for (float c : v) sum += double(c) * c;
  EXPECT_NEAR(sum, 1.0, 1e-5);
  for (size_t i = 0; i < 16; ++i) EXPECT_LT(v[i], 0.0f) << i;
  EXPECT_EQ(std::count(v.begin() + 16, v.end(), 0.0f), 1008);
  auto again = fixture_embed_one("");
  EXPECT_EQ(std::memcmp(v.data(), again.data(), v.size() * 4), 0);
  EXPECT_NE(fixture_embed_one("a"), v);
}

TEST(DownloadText, FormatsAndLabels) {
  const std::pair<uint64_t, const char*> bytes[] = {{0, "0 B"},         {1023, "1023 B"},     {1024, "1 KB"},
                                                     {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"},
                                                     {1073741824, "1.00 GB"}};
  for (auto [n, want] : bytes) EXPECT_EQ(format_bytes(n), want) << n;
  const std::pair<std::optional<uint64_t>, const char*> etas[] = {
      {59, "59 秒"}, {60, "1 分 0 秒"}, {3599, "59 分 59 秒"}, {3600, "1 小时 0 分"}, {std::nullopt, "计算中"}};
  for (auto [s, want] : etas) EXPECT_EQ(format_eta(s), want);
  EXPECT_EQ(source_label_for_url(" https://user@mirror.example.org:8443/a/b?c "), "mirror.example.org");
  EXPECT_EQ(source_label_for_url("short/local/path"), "short/local/path");
  std::string long_path = std::string(47, 'a') + "é" + "tail";  // é straddles byte 48
  EXPECT_EQ(source_label_for_url(long_path), std::string(47, 'a') + "…");
  EXPECT_EQ(fixture_package().size(), 69u);
}

class StatusTest : public ai_config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    detail::reset_runtime_for_test();
    env_.set("KYV_EMBEDDING_BGE_M3_FIXTURE", std::nullopt);
    env_.set("KYV_EMBEDDING_BGE_M3_URLS", std::nullopt);
    env_.set("KYV_EMBEDDING_BGE_M3_URL", std::nullopt);
    root_ = *embedding_root_dir(app_);
  }
  void TearDown() override { detail::reset_runtime_for_test(); }
  void route(const std::string& endpoint, const std::string& model) {
    auto c = ai_config::testing::one_endpoint_config("http://127.0.0.1:9/v1");
    c.routing.embedding = ai_config::AiRouteConfig{endpoint, model, std::nullopt, std::nullopt};
    store_config(c);
  }
  void install_model(const std::string& content, const std::string& sha) {
    fs::create_directories(root_);
    std::ofstream(root_ / "model.onnx", std::ios::binary) << content;
    std::ofstream(root_ / "manifest.json") << manifest_json("1024", "bge-m3-int8-dense-v1", "int8", sha);
  }
  fs::path root_;
};

TEST_F(StatusTest, VerificationAndItsCache) {
  std::string content(100, 'm');
  install_model(content, utf8::to_ascii_upper(hash::sha256_hex(content)));
  EXPECT_TRUE(disk_ready(root_));
  uint64_t before = model_digest_count();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sync_status_from_disk(app_).state, "ready");
  EXPECT_EQ(model_digest_count(), before);
  // Rewritten with other bytes of the same size: hashed again, and refused.
  std::ofstream(root_ / "model.onnx", std::ios::binary) << std::string(100, 'n');
  fs::last_write_time(root_ / "model.onnx", fs::last_write_time(root_ / "model.onnx") + std::chrono::seconds(2));
  auto m = read_manifest(root_);
  auto v = verify_model_file(root_, *m);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().starts_with("模型 sha256 校验失败（期望 " + hash::sha256_hex(content))) << v.error();
  EXPECT_EQ(model_digest_count(), before + 1);
  EXPECT_EQ(sync_status_from_disk(app_).state, "not_downloaded");

  install_model(std::string(63, 'm'), hash::sha256_hex(std::string(63, 'm')));
  EXPECT_EQ(verify_model_file(root_, *read_manifest(root_)).error(), "模型文件过小，可能下载不完整");
  std::string pkg = fixture_package();
  install_model(pkg, hash::sha256_hex(pkg));
  EXPECT_TRUE(verify_model_file(root_, *read_manifest(root_)));
  // The fixture package answers with fixture vectors even without the mode.
  auto vectors = infer_batch(root_, {"q"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ((*vectors)[0], fixture_embed_one("q"));
}

TEST_F(StatusTest, StatusRoutesAndProbes) {
  route("  builtin-local ", "bge");
  auto s = sync_status_from_disk(app_);
  EXPECT_EQ(to_json(s).dump(),
            R"({"state":"not_downloaded","progress":{"downloaded":0,"total":null},"spaceId":"bge-m3-int8-dense-v1",)"
            R"("dim":1024,"isActiveRoute":true,"configured":true,"callable":false,)"
            R"("probeDetail":"已选择本地向量检索库，请先下载并启用","suggestBuiltin":false})");
  EXPECT_EQ(to_json(probe_embedding_route(app_)).dump(),
            R"({"endpointId":"builtin-local","model":"bge","configured":true,"callable":false,)"
            R"("reason":"已选择本地向量检索库，请先下载并启用","isBuiltin":true,"suggestBuiltin":false})");
  EXPECT_EQ(infer_batch(root_, {"x"}).error(), kNotReadyText);

  // A failed download with an empty error: shown as such on the active route.
  set_runtime(State::Failed, {}, std::string());
  EXPECT_EQ(sync_status_from_disk(app_).probe_detail, std::string());
  route("main", "embed");
  EXPECT_EQ(build_status(app_, State::Failed, {}, std::string()).probe_detail, std::nullopt);
  EXPECT_EQ(build_status(app_, State::Failed, {}, std::string("boom")).probe_detail, "boom");

  route("builtin-local", " ");
  auto p = probe_embedding_route(app_);
  EXPECT_FALSE(p.configured);
  EXPECT_TRUE(p.suggest_builtin);
  EXPECT_EQ(p.reason, "检索模型未配置");
  EXPECT_FALSE(sync_status_from_disk(app_).is_active_route);

  // A remote route that cannot be reached suggests the built-in model.
  route("main", "embed");
  p = probe_embedding_route(app_);
  EXPECT_TRUE(p.configured);
  EXPECT_FALSE(p.callable);
  EXPECT_TRUE(p.suggest_builtin);
  EXPECT_TRUE(p.reason.has_value());

  for (const char* v : {" TRUE ", "1", "true"}) {
    env_.set("KYV_EMBEDDING_BGE_M3_FIXTURE", v);
    EXPECT_TRUE(fixture_mode_enabled()) << v;
  }
  env_.set("KYV_EMBEDDING_BGE_M3_FIXTURE", "yes");
  EXPECT_FALSE(fixture_mode_enabled());
}

TEST_F(StatusTest, CandidateList) {
  auto saved = download_settings();
  auto settings = saved;
  settings.mirror_url = "http://mirror/m.onnx";
  settings.hub_url = "";
  set_download_settings(settings);
  env_.set("KYV_EMBEDDING_BGE_M3_URLS", "http://a/x;http://b/x\n , http://a/x ,http://c/x");
  env_.set("KYV_EMBEDDING_BGE_M3_URL", "http://c/x\rhttp://d/x");
  EXPECT_EQ(download_candidate_urls(),
            (std::vector<std::string>{"http://a/x", "http://b/x", "http://c/x", "http://d/x", "http://mirror/m.onnx"}));
  set_download_settings(saved);
}

}  // namespace
}  // namespace kyv::embedding_builtin
