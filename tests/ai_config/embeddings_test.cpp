#include "ai_config/embeddings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fixture.h"
#include "support/fake_model_server.h"

namespace kyv::ai_config {
namespace {

using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::kEmbeddingsRoute;
using testing::ConfigTest;
using testing::one_endpoint_config;

std::vector<std::string> texts_of(size_t n) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) texts.push_back("text number " + std::to_string(i));
  return texts;
}

class EmbeddingsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    env_.set("KYV_AI_EMBED_BATCH_MAX", std::nullopt);
    store_config(one_endpoint_config(server_.base_url()));
  }
  FakeModelServer server_;
};

TEST_F(EmbeddingsTest, BatchesComeBackInInputOrder) {
  env_.set("KYV_AI_EMBED_BATCH_MAX", "12");
  server_.set_embedding_options({.dimension = 8, .count_delta = 0, .shuffle = true});
  auto texts = texts_of(30);
  auto vectors = embed(app_, texts);
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 30u);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*vectors)[i], FakeModelServer::embedding_for(texts[i], 8)) << i;

  auto requests = server_.requests(kEmbeddingsRoute);
  ASSERT_EQ(requests.size(), 3u);
  const size_t sizes[] = {12, 12, 6};
  for (size_t i = 0; i < 3; ++i) {
    Json body = requests[i].json();
    EXPECT_EQ(body["model"], "embed-model");
    EXPECT_EQ(body["input"].size(), sizes[i]);
    EXPECT_EQ(body.size(), 2u) << body.dump();
    EXPECT_EQ(requests[i].header("authorization"), "Bearer sk-test-key-123456");
  }
}

TEST_F(EmbeddingsTest, AnswerWithTheWrongCountOrDimensionFails) {
  server_.set_embedding_options({.dimension = 8, .count_delta = -1, .shuffle = false});
  env_.set("KYV_AI_EMBED_BATCH_MAX", "30");
  auto short_answer = embed(app_, texts_of(30));
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error(), "embeddings response mismatch: expected 30 vectors, got 29");

  server_.push(kEmbeddingsRoute, FakeReply::json({{"object", "list"},
                                                  {"model", "m"},
                                                  {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}},
                                                  {"data",
                                                   {{{"object", "embedding"}, {"index", 1}, {"embedding", {1, 2}}},
                                                    {{"object", "embedding"}, {"index", 0}, {"embedding", {1, 2, 3}}}}}}));
  auto ragged = embed(app_, texts_of(2));
  ASSERT_FALSE(ragged);
  EXPECT_EQ(ragged.error(), "embeddings response mismatch: vector 1 has dimension 2, expected 3");
}

TEST_F(EmbeddingsTest, FailingBatchEndsTheCall) {
  env_.set("KYV_AI_EMBED_BATCH_MAX", "2");
  std::atomic<int> seen{0};
  server_.set_handler([&](const kyv::testing::FakeRequest&) -> std::optional<FakeReply> {
    if (++seen == 2) return FakeReply::error(400, "bad input");
    return std::nullopt;
  });
  auto r = embed(app_, texts_of(6));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "embeddings HTTP 400: bad input (type: invalid_request_error)");
  EXPECT_EQ(server_.requests(kEmbeddingsRoute).size(), 2u);
}

TEST_F(EmbeddingsTest, ErrorBodiesAndRetries) {
  // A gateway's own rate-limit body is no OpenAI error object: not retried.
  server_.push(kEmbeddingsRoute, FakeReply::json({{"code", "rate_limited"}}, 429));
  auto limited = embed(app_, texts_of(1));
  ASSERT_FALSE(limited);
  EXPECT_TRUE(limited.error().starts_with("检索/Embedding 服务返回限流（rate_limited）")) << limited.error();

  server_.push(kEmbeddingsRoute, FakeReply::bytes("gateway broke", "text/plain"));
  auto odd = embed(app_, texts_of(1));
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().starts_with("Embedding 服务错误响应格式不兼容（非标准 OpenAI error 对象）：")) << odd.error();

  // Quota exhaustion is not retried.
  server_.push(kEmbeddingsRoute, FakeReply::error(429, "no quota", "insufficient_quota"));
  server_.clear_requests();
  EXPECT_FALSE(embed(app_, texts_of(1)));
  EXPECT_EQ(server_.requests(kEmbeddingsRoute).size(), 1u);
}

TEST_F(EmbeddingsTest, ServerErrorIsRetried) {
  FakeModelServer fresh;
  store_config(one_endpoint_config(fresh.base_url()));
  fresh.push(kEmbeddingsRoute, FakeReply::error(503, "busy", "server_error"));
  auto r = embed(app_, texts_of(3));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ(fresh.requests(kEmbeddingsRoute).size(), 2u);
}

TEST_F(EmbeddingsTest, EmptyInputAndBuiltinRoute) {
  store_setting(kAiConfigKey, "broken");
  auto empty = embed(app_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  AiDefaults doc = one_endpoint_config(server_.base_url());
  doc.routing.embedding.endpoint_id = " builtin-local ";
  store_config(doc);
  auto builtin = embed(app_, texts_of(2));
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error(), "本地向量模型未就绪");
  EXPECT_TRUE(server_.requests(kEmbeddingsRoute).empty());
}

TEST_F(EmbeddingsTest, BuiltinModelIsUsedOnceReady) {
  struct Ready final : BuiltinEmbeddingModel {
    EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle&) override { return {"ready", std::nullopt}; }
    Result<std::filesystem::path> embedding_root_dir(const AppHandle&) override { return std::filesystem::path("/m"); }
    Result<std::vector<Vector>> infer_batch(const std::filesystem::path&,
                                            const std::vector<std::string>& texts) override {
      return std::vector<Vector>(texts.size(), Vector{1.0f});
    }
  };
  struct Odd final : BuiltinEmbeddingModel {
    EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle&) override { return {"paused", std::nullopt}; }
    Result<std::filesystem::path> embedding_root_dir(const AppHandle&) override { return fail("x"); }
    Result<std::vector<Vector>> infer_batch(const std::filesystem::path&, const std::vector<std::string>&) override {
      return fail("x");
    }
  };
  AiDefaults doc = one_endpoint_config(server_.base_url());
  doc.routing.embedding.endpoint_id = "builtin-local";
  store_config(doc);
  set_builtin_embedding_model(std::make_shared<Ready>());
  auto r = embed(app_, texts_of(20));
  set_builtin_embedding_model(std::make_shared<Odd>());
  auto odd = embed(app_, texts_of(1));
  set_builtin_embedding_model(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 20u);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "未知本地 embedding 状态: paused");
}

// Answers the scripted status words in turn, the last one from then on.
struct ScriptedModel final : BuiltinEmbeddingModel {
  explicit ScriptedModel(std::vector<EmbeddingBuiltinStatus> s) : statuses(std::move(s)) {}
  EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle&) override {
    std::lock_guard lock(mu);
    EmbeddingBuiltinStatus s = statuses.front();
    if (statuses.size() > 1) statuses.erase(statuses.begin());
    return s;
  }
  Result<std::filesystem::path> embedding_root_dir(const AppHandle&) override { return std::filesystem::path("/m"); }
  Result<std::vector<Vector>> infer_batch(const std::filesystem::path&, const std::vector<std::string>& texts) override {
    return std::vector<Vector>(texts.size(), Vector{0.5f, 0.5f});
  }
  std::mutex mu;
  std::vector<EmbeddingBuiltinStatus> statuses;  // guarded by mu
};

TEST_F(EmbeddingsTest, BuiltinModelWaitAnnouncesProgress) {
  AiDefaults doc = one_endpoint_config(server_.base_url());
  doc.routing.embedding.endpoint_id = "builtin-local";
  store_config(doc);
  std::vector<Json> events;
  std::mutex events_mu;
  auto id = shell_.subscribe([&](const platform::Event& e) {
    std::lock_guard lock(events_mu);
    if (e.name == "agent-tool-call") events.push_back(e.payload);
  });
  set_builtin_embedding_model(std::make_shared<ScriptedModel>(
      std::vector<EmbeddingBuiltinStatus>{{"downloading", std::nullopt}, {"ready", std::nullopt}}));
  auto r = embed(app_, texts_of(3));
  set_builtin_embedding_model(std::make_shared<ScriptedModel>(
      std::vector<EmbeddingBuiltinStatus>{{"failed", std::nullopt}}));
  auto failed = embed(app_, texts_of(1));
  set_builtin_embedding_model(nullptr);
  shell_.unsubscribe(id);

  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 3u);
  std::lock_guard lock(events_mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"message":"正在准备本地检索模型…","phase":"progress","tool":"embed"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "本地向量模型下载失败，请到设置重试");
}

TEST_F(EmbeddingsTest, BatchSizeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    size_t size;
  };
  const Case cases[] = {{std::nullopt, 12}, {"0", 1},    {"500", 128}, {"word", 12},
                        {" +7 ", 7},        {"-3", 12},  {"", 12},     {"99999999999999999999999", 128}};
  for (const auto& c : cases) {
    env_.set("KYV_AI_EMBED_BATCH_MAX", c.value);
    EXPECT_EQ(embed_input_batch_max(), c.size) << c.value.value_or("unset");
  }
}

}  // namespace
}  // namespace kyv::ai_config
