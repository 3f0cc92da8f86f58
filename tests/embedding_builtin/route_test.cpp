#include <atomic>

#include "../ai_config/fixture.h"
#include "ai_config/commands.h"
#include "commands/router.h"
#include "core/sqlite.h"
#include "embedding_builtin/download.h"
#include "support/loopback_ipc.h"
#include "vector_store/commands.h"
#include "vector_store/file_indexer.h"
#include "vector_store/index.h"
#include "vector_store/retrieval_commands.h"

namespace kyv::embedding_builtin {
namespace {

namespace fs = std::filesystem;

class RouteTest : public ai_config::testing::ConfigTest {
 protected:
  RouteTest() : router_(&shell_, &states_), loopback_(router_, shell_) {
    register_commands(router_);
    vector_store::register_commands(router_);
    vector_store::register_retrieval_commands(router_);
    ai_config::register_commands(router_);
  }
  void SetUp() override {
    ConfigTest::SetUp();
    detail::reset_runtime_for_test();
    env_.set("KYV_EMBEDDING_BGE_M3_FIXTURE", std::nullopt);
    install_builtin_embedding_model();
    vector_store::install_index_writer();
    ASSERT_TRUE(loopback_.start());
  }
  void TearDown() override {
    ai_config::set_builtin_wait_timing({});
    ai_config::set_builtin_embedding_model(nullptr);
    detail::reset_runtime_for_test();
  }
  Json invoke(const std::string& name, const Json& args) {
    return loopback_.answer(name, args.dump(), std::chrono::seconds(30));
  }
  void use_builtin_route() {
    auto c = ai_config::testing::one_endpoint_config("http://127.0.0.1:9/v1");
    c.routing.embedding = ai_config::AiRouteConfig{"builtin-local", "bge-m3", std::nullopt, std::nullopt};
    Json r = invoke("ai_config_set", {{"config", decode::to_json(c)}});
    ASSERT_EQ(r["ok"], true) << r.dump();
  }
  commands::Router router_;
  kyv::testing::LoopbackIpc loopback_;
};

TEST_F(RouteTest, WaitLoopPollsAndGivesUp) {
  use_builtin_route();
  std::atomic<int> polls{0};
  auto id = shell_.subscribe([&](const platform::Event& e) {
    if (e.name == "agent-tool-call" && e.payload.value("tool", "") == "embed") ++polls;
  });
  ai_config::set_builtin_wait_timing({std::chrono::milliseconds(20), std::chrono::milliseconds(150)});
  auto r = ai_config::embed(app_, {"x"});
  shell_.unsubscribe(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "等待本地向量模型就绪超时，请到设置查看下载进度");
  EXPECT_GE(polls.load(), 3);
  EXPECT_TRUE(ai_config::embed(app_, {})->empty());
}

TEST_F(RouteTest, FixtureModelEndToEndOverIpc) {
  env_.set("KYV_EMBEDDING_BGE_M3_FIXTURE", "1");
  Json downloaded = invoke("embedding_builtin_download", Json::object());
  EXPECT_EQ(downloaded["value"]["state"], "ready") << downloaded.dump();
  use_builtin_route();
  Json status = invoke("embedding_builtin_status", Json::object())["value"];
  EXPECT_EQ(status["isActiveRoute"], true);
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["callable"], true);
  EXPECT_EQ(invoke("embedding_route_probe", Json::object())["value"]["callable"], true);

  auto folder = env_.root() / "lib";
  kyv::testing::write_file(folder / "a.md", "fixture vectors for this document");
  ::testing::internal::CaptureStderr();
  Json indexed = invoke("rag_index", {{"sourceId", "lib"}, {"basePath", folder.string()}, {"paths", {"a.md"}}});
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(indexed["ok"], true);
  auto conn = doc_store::db_conn(app_);
  auto blob = conn->prepare("SELECT embedding FROM chunks WHERE source_id = 'lib' AND path = 'a.md'");
  ASSERT_TRUE(*blob->step());
  auto vector = vector_store::index::decode_embedding(blob->column_blob(0));
  ASSERT_EQ(vector.size(), 1024u);
  for (size_t i = 0; i < 16; ++i) EXPECT_LT(vector[i], 0.0f);

  ::testing::internal::CaptureStderr();
  Json found = invoke("rag_retrieve_only", {{"query", "fixture vectors for this document"}});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(found["ok"], true) << found.dump();
  EXPECT_NE(found.dump().find("a.md"), std::string::npos) << found.dump();
}

}  // namespace
}  // namespace kyv::embedding_builtin
