// Retrieval from the front end's side: rag_retrieve_only and rag_search_files
// over /ipc/invoke against the fake model server and a loopback fake of the
// online document library; the lenient retrieval and the online search's
// tables.
#include <fmt/format.h>

#include <atomic>
#include <sstream>

#include "../ai_config/fixture.h"
#include "ai_config/embeddings.h"
#include "app/kxserver_session.h"
#include "commands/router.h"
#include "fixture.h"
#include "support/fake_model_server.h"
#include "support/loopback_ipc.h"
#include "vector_store/commands.h"
#include "vector_store/file_indexer.h"
#include "vector_store/kxserver_vector.h"
#include "vector_store/retrieval.h"
#include "vector_store/retrieval_commands.h"

namespace kyv::vector_store {
namespace {

using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::FakeRequest;
using kyv::testing::kEmbeddingsRoute;

constexpr std::string_view kOnlineRoute = "POST /api/v1/plugins/public-documents/vector/search";

class RetrievalIpcTest : public testing::IndexDbTest {
 protected:
  RetrievalIpcTest() : router_(&shell_, &states_), loopback_(router_, shell_) {}
  void SetUp() override {
    IndexDbTest::SetUp();
    auto r = doc_store::config_set(app_, ai_config::kAiConfigKey,
                                   ai_config::ai_config_to_text(ai_config::testing::one_endpoint_config(model_.base_url())));
    ASSERT_TRUE(r) << r.error();
    register_retrieval_commands(router_);
    ASSERT_TRUE(loopback_.start());
    // As start-up does: the online search reads the shell's session.
    kxserver_vector::set_session_provider([]() -> std::optional<kxserver_vector::SessionCredentials> {
      auto s = kxserver_session::get_snapshot();
      if (!s) return std::nullopt;
      return kxserver_vector::SessionCredentials{s->businessBaseUrl, s->accessToken};
    });
    online_.set_handler([this](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.route() != kOnlineRoute) return std::nullopt;
      std::lock_guard lock(mu_);
      online_requests_.push_back(r);
      return online_reply_;
    });
  }
  void TearDown() override {
    kxserver_session::clear_kxserver_session(shell_);
    kxserver_vector::set_session_provider(nullptr);
  }

  // Stores the chunks of a path with the vectors the fake embeds them to.
  void index_texts(const std::string& source_id, const std::string& path, const std::vector<std::string>& texts) {
    std::vector<index::TitledChunk> chunks;
    std::vector<std::vector<float>> vectors;
    for (size_t i = 0; i < texts.size(); ++i) {
      chunks.push_back({texts[i], static_cast<int64_t>(i * 100)});
      vectors.push_back(FakeModelServer::embedding_for(texts[i], 8));
    }
    auto c = conn();
    auto r = index::replace_path_chunks_transaction(c, source_id, path, {}, 0, chunks, vectors);
    ASSERT_TRUE(r) << r.error();
  }
  void sign_in() {
    auto r = kxserver_session::sync_kxserver_session(
        shell_, kxserver_session::KxserverSessionSnapshot{online_.base_url().substr(0, online_.base_url().size() - 3) + "/",
                                                          "t", std::nullopt, std::nullopt});
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<FakeRequest> online_requests() {
    std::lock_guard lock(mu_);
    return online_requests_;
  }
  void online_answers(FakeReply reply) {
    std::lock_guard lock(mu_);
    online_reply_ = std::move(reply);
  }
  std::string invoke_error(std::string_view command, std::string body) {
    auto answer = loopback_.answer(command, std::move(body));
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).is_string() ? answer["error"].get<std::string>() : answer.dump();
  }

  FakeModelServer model_;
  commands::Router router_;
  kyv::testing::LoopbackIpc loopback_;
  std::mutex mu_;
  std::vector<FakeRequest> online_requests_;  // guarded by mu_
  FakeReply online_reply_ = FakeReply::json(
      {{"hits", {{{"libraryName", "docs"}, {"path", "a.md"}, {"title", "A"}, {"snippet", "s"}, {"score", 0.7}}}}});
  // Declared after them: its threads call the handler, which reads the members above.
  FakeModelServer online_;  // only its handler answers
};

TEST_F(RetrievalIpcTest, RetrieveOnlyAnswersEvidenceAndSources) {
  const std::string text = "标题：笔记\n\n向量检索把问题和文档片段放在同一个空间里。";
  index_texts("lib", "notes/a.md", {text, "another chunk about cooking pasta"});
  index_texts("lib", "notes/b.md", {"gardening in spring time"});
  auto value = loopback_.value("rag_retrieve_only", dump_compact(Json{{"query", text}}));
  ASSERT_TRUE(value.is_object()) << value.dump();
  const std::string context = value["context"];
  EXPECT_TRUE(context.starts_with("[文档] notes/a.md（引用编号 1）\n" + text + "\n")) << context;
  ASSERT_FALSE(value["sources"].empty());
  EXPECT_EQ(dump_compact(value["sources"][0]),
            dump_compact(Json{{"sourceType", "doc"}, {"label", "notes/a.md"}, {"idOrPath", "notes/a.md"},
                              {"docPath", "notes/a.md"}, {"previewSnippet", "标题：笔记 向量检索把问题和文档片段放在同一个空间里。"},
                              {"scrollAnchorCharOffset", 0}}));

  model_.clear_requests();
  EXPECT_EQ(dump_compact(loopback_.value("rag_retrieve_only", R"({"query": "  "})")), R"({"context":"","sources":[]})");
  EXPECT_TRUE(model_.requests(kEmbeddingsRoute).empty());

  // The client's own error text: a 400 is not retried.
  model_.push(kEmbeddingsRoute, FakeReply::error(400, "bad input"));
  auto direct = ai_config::embed(app_, {"x"});
  ASSERT_FALSE(direct);
  model_.push(kEmbeddingsRoute, FakeReply::error(400, "bad input"));
  EXPECT_EQ(invoke_error("rag_retrieve_only", R"({"query": "x"})"), direct.error());
}

TEST_F(RetrievalIpcTest, RetrieveOnlyAfterIndexingALibrary) {
  install_index_writer();
  vector_store::register_commands(router_);
  const auto base = env_.root() / "library";
  ::kyv::testing::write_file(base / "notes" / "a.md", "# 笔记\n\n向量检索把问题和文档片段放在同一个空间里。\n");
  ::kyv::testing::write_file(base / "notes" / "b.md", "# Garden\n\nSpring planting notes for the garden beds.\n");
  auto indexed = loopback_.value(
      "rag_index", dump_compact(Json{{"sourceId", "lib"}, {"basePath", base.string()}, {"paths", {"notes/a.md", "notes/b.md"}}}));
  EXPECT_TRUE(indexed.is_null()) << indexed.dump();
  auto c = conn();
  auto chunk = c.query_text("SELECT text FROM chunks WHERE source_id = 'lib' AND path = 'notes/a.md' ORDER BY id LIMIT 1");
  ASSERT_TRUE(chunk && *chunk) << "no chunk indexed";
  auto value = loopback_.value("rag_retrieve_only", dump_compact(Json{{"query", **chunk}}));
  ASSERT_TRUE(value.is_object()) << value.dump();
  std::string context = value["context"];
  EXPECT_TRUE(context.starts_with("[文档] notes/a.md（引用编号 1）\n" + **chunk + "\n")) << context;
  ASSERT_FALSE(value["sources"].empty());
  EXPECT_EQ(value["sources"][0]["idOrPath"], "notes/a.md");
  EXPECT_EQ(value["sources"][0]["sourceType"], "doc");
}

TEST_F(RetrievalIpcTest, SearchFilesMergesLocalAndOnlineHits) {
  index_texts("lib", "notes/a.md", {"alpha text", "beta text"});
  index_texts("lib", "notes/b.md", {"gamma text"});
  sign_in();
  ::testing::internal::CaptureStderr();
  auto hits = loopback_.value("rag_search_files", R"({"query": " alpha text ", "limit": 5})");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hits.is_array()) << hits.dump();
  std::vector<std::string> paths;
  for (const auto& h : hits) paths.push_back(h["path"]);
  EXPECT_EQ(paths.front(), "notes/a.md");
  EXPECT_NE(std::find(paths.begin(), paths.end(), "docs/a.md"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "notes/b.md"), paths.end());
  EXPECT_EQ(paths.size(), 3u);

  auto filtered = loopback_.value("rag_search_files", R"({"query": "alpha text", "limit": 5, "libraryName": " docs "})");
  bool saw_key = false;
  for (const auto& h : filtered) saw_key = saw_key || h["path"] == "a.md";
  EXPECT_TRUE(saw_key) << filtered.dump();
  auto requests = online_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, R"({"libraryName":"docs","query":"alpha text","topK":5})");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer t");
  EXPECT_EQ(requests[1].header("user-agent"), "KYVEditor2/0.5.18 kxserver-vector");
  EXPECT_EQ(requests[0].body, R"({"query":"alpha text","topK":5})");

  EXPECT_EQ(loopback_.value("rag_search_files", R"({"query": "alpha text", "limit": 0})"), Json::array());
  EXPECT_EQ(online_requests().size(), 2u);
  EXPECT_EQ(loopback_.value("rag_search_files", R"({"query": "   "})"), Json::array());
}

TEST_F(RetrievalIpcTest, OnlineFailuresLeaveLocalResultsAndOneLogLine) {
  index_texts("lib", "notes/a.md", {"alpha text"});
  struct Case {
    std::function<void()> setup;
    std::string line;
  };
  const Case cases[] = {
      {[this] { kxserver_session::clear_kxserver_session(shell_); }, "[kxserver_vector] 未登录在线文档库\n"},
      {[this] { sign_in(); online_answers(FakeReply{.status = 500}); },
       "[kxserver_vector] 在线库检索 HTTP 500 Internal Server Error\n"},
      {[this] { online_answers(FakeReply::bytes("nope", "text/plain")); online_reply_.status = 503; },
       "[kxserver_vector] 在线库检索 HTTP 503 Service Unavailable: nope\n"},
      {[this] { online_answers(FakeReply::json({{"error", "x"}}, 401)); }, "[kxserver_vector] 在线文档库登录已失效，请重新登录\n"},
      {[this] { online_answers(FakeReply::json({{"hits", {{{"path", 3}}}}})); },
       ""},  // checked by prefix below
  };
  for (const auto& c : cases) {
    c.setup();
    ::testing::internal::CaptureStderr();
    auto hits = loopback_.value("rag_search_files", R"({"query": "alpha text", "limit": 5})");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(hits.size(), 1u) << hits.dump();
    EXPECT_EQ(hits[0]["path"], "notes/a.md");
    std::string kx;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("[kxserver_vector]")) kx += line + "\n";
    if (c.line.empty())
      EXPECT_TRUE(kx.starts_with("[kxserver_vector] 在线库检索响应解析失败: ")) << kx;
    else
      EXPECT_EQ(kx, c.line);
  }
}

TEST_F(RetrievalIpcTest, LenientRetrievalSurvivesAFailingVectorSide) {
  sign_in();
  std::vector<platform::Event> events;
  std::mutex events_mu;
  shell_.subscribe([&](const platform::Event& e) {
    std::lock_guard lock(events_mu);
    if (e.name == "agent-tool-call") events.push_back(e);
  });
  index_texts("lib", "notes/a.md", {"alpha text"});  // a lexical hit, dropped: no vector hit to attach to
  model_.push(kEmbeddingsRoute, FakeReply::error(400, "bad input"));
  ::testing::internal::CaptureStderr();
  auto out = retrieve_three_paths_lenient(app_, "alpha text", 10, 8, 20);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.semantic_error);
  EXPECT_NE(err.find("[retrieve] semantic embed/search failed: " + *out.semantic_error + "\n"), std::string::npos);
  ASSERT_EQ(out.paths.document.size(), 1u);
  EXPECT_EQ(out.paths.document[0].source_id, "__kxserver__");
  EXPECT_EQ(out.paths.document[0].score, 0.7f);
  std::lock_guard lock(events_mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(dump_compact(events[0].payload),
            dump_compact(Json{{"message", *out.semantic_error}, {"phase", "error"}, {"tool", "retrieve"}}));
}

TEST_F(RetrievalIpcTest, AllCountsZeroAskNothing) {
  sign_in();
  model_.clear_requests();
  auto out = retrieve_three_paths_lenient(app_, "alpha text", 0, 0, 0);
  EXPECT_FALSE(out.semantic_error);
  EXPECT_TRUE(out.paths.memory.empty() && out.paths.entity.empty() && out.paths.document.empty());
  EXPECT_TRUE(model_.requests().empty());
  EXPECT_TRUE(online_requests().empty());
}

TEST(KxserverVector, TimeoutAndHitMappingTables) {
  using kxserver_vector::timeout_from_text;
  using std::chrono::milliseconds;
  const std::pair<std::optional<std::string_view>, int> timeouts[] = {
      {"0", 500}, {"90000", 45000}, {" +800 ", 800}, {"-5", 5000}, {"+", 5000}, {"word", 5000},
      {std::nullopt, 5000}, {"", 5000}, {"99999999999999999999999", 5000}, {"1200", 1200}};
  for (auto [text, ms] : timeouts) EXPECT_EQ(timeout_from_text(text), milliseconds(ms)) << text.value_or("<unset>");

  auto hit = kxserver_vector::hit_from_row(" docs ", " a/b.md ", " ", "snip", 1.7);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->path, std::string("docs\0a/b.md", 11));
  EXPECT_EQ(hit->text, "[在线库 docs/a/b.md]\nsnip");
  EXPECT_EQ(hit->score, 1.0f);
  EXPECT_EQ(hit->vector_score, 1.0f);
  EXPECT_EQ(hit->source_boost, std::nullopt);
  EXPECT_EQ(kxserver_vector::hit_from_row("docs", "a.md", " T ", std::nullopt, -0.2)->score, 0.0f);
  EXPECT_EQ(kxserver_vector::hit_from_row("docs", "a.md", " T ", std::nullopt, -0.2)->text, "[在线库 docs/a.md]  T \n");
  EXPECT_EQ(kxserver_vector::hit_from_row("docs", "a.md", std::nullopt, std::nullopt, std::nullopt)->score, 0.0f);
  EXPECT_FALSE(kxserver_vector::hit_from_row("  ", "a.md", std::nullopt, std::nullopt, 0.5));
  EXPECT_FALSE(kxserver_vector::hit_from_row("docs", "", std::nullopt, std::nullopt, 0.5));
}

}  // namespace
}  // namespace kyv::vector_store
