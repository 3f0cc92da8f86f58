// Lexical search, its merge into the vector paths, retrieval timing and the
// chat-history search command.
#include <fmt/format.h>

#include "../ai_config/fixture.h"
#include "chat_store/chat_store.h"
#include "model_fixture.h"
#include "support/fake_model_server.h"
#include "vector_store/chat_search.h"
#include "vector_store/lexical.h"
#include "vector_store/retrieval_perf.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {
namespace {

using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::kEmbeddingsRoute;

TEST(SanitizeFtsQuery, RemovalsAndPhrases) {
  using query::sanitize_fts_query;
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ab", std::nullopt},
      {"a,b!", std::nullopt},
      {"abc", "\"abc\""},
      {"  a\"b(c)  ", "\"abc\""},
      {"abcdefg", "\"abcd\" OR \"bcde\" OR \"cdef\" OR \"defg\""},
      {"数据：库？", "\"数据：库\""},
      {"你好，世界！。", "\"你好世界\""},
      {"a  b", "\"a  b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_fts_query(c.in), c.want) << c.in;
}

TEST(NormalizeBm25, MinMaxScaling) {
  using query::normalize_bm25_min_max;
  EXPECT_EQ(normalize_bm25_min_max({-3.0f, -1.0f, -2.0f}), (std::vector<float>{1.0f, 0.0f, 0.5f}));
  EXPECT_EQ(normalize_bm25_min_max({-2.0f, -2.0f}), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(normalize_bm25_min_max({-7.0f}), std::vector<float>{0.0f});
  EXPECT_TRUE(normalize_bm25_min_max({}).empty());
  auto with_nan = normalize_bm25_min_max({-3.0f, std::nanf(""), -1.0f});
  EXPECT_EQ(with_nan[0], 1.0f);
  EXPECT_EQ(with_nan[2], 0.0f);
}

ChunkHit hit(std::string source_id, std::string path, std::string text, std::optional<float> lexical = std::nullopt) {
  ChunkHit h;
  h.source_id = std::move(source_id);
  h.path = std::move(path);
  h.text = std::move(text);
  h.lexical_score = lexical;
  return h;
}

TEST(MergeLexical, MatchKeyIsPathAndFirst64Characters) {
  std::string long_a = std::string(64, 'x') + "tail one";
  std::string long_b = std::string(64, 'x') + "tail two";
  std::vector<ChunkHit> memory = {hit("__memory__", "m.md", "m")};
  std::vector<ChunkHit> entity;
  std::vector<ChunkHit> document = {hit("lib", "d.md", long_a), hit("lib", "d.md", "short"), hit("lib", "e.md", "short")};
  merge_lexical_into_paths(memory, entity, document,
                           {hit("lib", "d.md", long_b, 0.3f), hit("__memory__", "d.md", "short", 0.9f),
                            hit("lib", "d.md", "short", 0.4f), hit("lib", "d.md", "short", 0.6f),
                            hit("lib", "zzz.md", "none", 1.0f), hit("__memory__", "m.md", "m", 0.2f)});
  EXPECT_EQ(document[0].lexical_score, 0.3f);
  EXPECT_EQ(document[1].lexical_score, 0.6f);  // the later lexical hit wins
  EXPECT_EQ(document[2].lexical_score, std::nullopt);
  EXPECT_EQ(document.size(), 3u);
  EXPECT_EQ(memory[0].lexical_score, 0.2f);
  EXPECT_TRUE(entity.empty());
}

class LexicalTest : public testing::IndexDbTest {};

TEST_F(LexicalTest, SearchRanksByBm25AndReportsItsErrors) {
  auto c = conn();
  for (auto [path, text] : std::vector<std::pair<std::string, std::string>>{
           {"a.md", "向量检索的全文搜索测试"}, {"b.md", "全文搜索测试 全文搜索测试 全文搜索测试"}, {"c.md", "unrelated words"}}) {
    ASSERT_TRUE(c.execute("INSERT INTO chunks (source_id, path, text, embedding, start_char_offset) VALUES ('lib', ?1, ?2, x'00', 3)",
                          path, text));
  }
  auto hits = search_lexical(app_, "全文搜索测试", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].path, "b.md");
  EXPECT_EQ((*hits)[0].lexical_score, 1.0f);
  EXPECT_EQ((*hits)[1].lexical_score, 0.0f);
  EXPECT_EQ((*hits)[1].start_char_offset, 3);
  EXPECT_EQ((*hits)[1].vector_score, std::nullopt);
  EXPECT_EQ((*hits)[1].score, 0.0f);
  EXPECT_EQ(search_lexical(app_, "全文搜索测试", 1)->size(), 1u);
  EXPECT_TRUE(search_lexical(app_, "全文", 10)->empty());
  EXPECT_TRUE(search_lexical(app_, "全文搜索测试", 0)->empty());

  // Equal scores come in ascending id order.
  for (auto path : {"z.md", "y.md", "x.md"})
    ASSERT_TRUE(c.execute("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('lib', ?1, 'same tie text', x'00')",
                          std::string(path)));
  auto ties = search_lexical(app_, "tie text", 10);
  ASSERT_TRUE(ties && ties->size() == 3u);
  EXPECT_EQ((*ties)[0].path + (*ties)[1].path + (*ties)[2].path, "z.mdy.mdx.md");

  exec("DROP TABLE chunks_fts");
  auto broken = search_lexical_blocking(app_, "\"abc\"", 5);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("fts5 prepare failed: no such table")) << broken.error();
}

// Every write transaction adds a segment to the full-text index; a pass that
// wrote at least a quarter of the rows merges them, and the answers stay the
// same.
TEST_F(LexicalTest, AWritePassMergesTheFullTextIndexWhenItWroteEnough) {
  auto segments = [&] {
    auto c = conn();
    return storage::chunks_fts_segment_count(c).value_or(-1);
  };
  auto search = [&] {
    auto hits = search_lexical(app_, "shared words of chunk", 50);
    EXPECT_TRUE(hits && hits->size() >= 12u);
    std::string out;
    for (const auto& h : hits.value_or(std::vector<ChunkHit>{})) out += fmt::format("{}:{} ", h.path, *h.lexical_score);
    return out;
  };
  auto pass = *storage::begin_chunk_write_pass(app_);
  for (int i = 0; i < 12; ++i)
    put("lib", fmt::format("p{}.md", i), {fmt::format("shared words of chunk {} {}", i, std::string(i, 'x'))});
  ASSERT_GT(segments(), 1);
  std::string before = search();
  storage::end_chunk_write_pass(app_, pass);
  EXPECT_EQ(segments(), 1);
  EXPECT_EQ(search(), before);

  // Two more rows of fourteen: too small a pass to rewrite the index.
  pass = *storage::begin_chunk_write_pass(app_);
  put("lib", "q1.md", {"shared words of chunk q1"});
  put("lib", "q2.md", {"shared words of chunk q2"});
  int64_t after_small = segments();
  ASSERT_GT(after_small, 1);
  storage::end_chunk_write_pass(app_, pass);
  EXPECT_EQ(segments(), after_small);

  // A backup import's hold stops the merge before it touches the index.
  doc_store::DB_IMPORT_HOLD = true;
  auto held = storage::merge_chunks_fts(app_);
  doc_store::DB_IMPORT_HOLD = false;
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), doc_store::kImportHoldText);
  EXPECT_EQ(segments(), after_small);
  auto merged = storage::merge_chunks_fts(app_);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_GE(*merged, 1);
  EXPECT_EQ(segments(), 1);
  EXPECT_EQ(*storage::merge_chunks_fts(app_), 0);
}

TEST(RetrievalPerf, WindowsPercentilesAndTheSwitch) {
  using retrieval_perf::percentile_nearest_rank;
  EXPECT_EQ(percentile_nearest_rank({5, 1, 3}, 50), 3u);
  EXPECT_EQ(percentile_nearest_rank({5, 1, 3}, 95), 5u);
  EXPECT_EQ(percentile_nearest_rank({10}, 50), 10u);
  EXPECT_EQ(percentile_nearest_rank({10}, 95), 10u);
  EXPECT_EQ(percentile_nearest_rank({1, 2, 3, 4}, 50), 2u);
  EXPECT_EQ(percentile_nearest_rank({1, 2, 3, 4}, 95), 4u);
  EXPECT_EQ(percentile_nearest_rank({}, 50), std::nullopt);

  kyv::testing::TempEnv env;
  retrieval_perf::reset_for_test();
  env.set("KYV_PERF_LOG", "off");
  ::testing::internal::CaptureStderr();
  retrieval_perf::record("scan", std::chrono::milliseconds(1000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env.set("KYV_PERF_LOG", " Yes ");
  ::testing::internal::CaptureStderr();
  retrieval_perf::record("scan", std::chrono::milliseconds(7));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kyv-perf] vector_retrieval stage=scan elapsed_ms=7 p50_ms=7 p95_ms=7 samples=1\n");
  for (int i = 0; i < 127; ++i) retrieval_perf::record("scan", std::chrono::microseconds(1500));
  ::testing::internal::CaptureStderr();
  retrieval_perf::record("scan", std::chrono::milliseconds(2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kyv-perf] vector_retrieval stage=scan elapsed_ms=2 p50_ms=1 p95_ms=1 samples=128\n");
  retrieval_perf::reset_for_test();
}

// ---- chat history search ------------------------------------------------------

class ChatSearchTest : public testing::ModelIndexDbTest {
 protected:
  void SetUp() override {
    ModelIndexDbTest::SetUp();
    server_.set_embedding_options({.dimension = 4});
  }
  // The embeddings endpoint answers `v` for the next query.
  void query_vector(const std::vector<float>& v) {
    Json data = Json::array({{{"object", "embedding"}, {"index", 0}, {"embedding", v}}});
    server_.push(kEmbeddingsRoute, FakeReply::json({{"object", "list"},
                                                    {"data", data},
                                                    {"model", "embed-model"},
                                                    {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}}));
  }
  void chunk(const std::string& session, const std::vector<float>& v, std::string extra = "") {
    auto c = conn();
    ASSERT_TRUE(c.execute("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('__chat__', ?1, 't', ?2)", session,
                          sqlite::Blob{index::encode_embedding(v) + extra}));
  }
  void message(const std::string& session, int64_t seq, std::optional<std::string> meta) {
    auto r = chat_store::chat_session_append(app_, session, seq, "user", "hi", std::nullopt, meta,
                                             "2026-01-01T00:00:00Z", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
  }
  std::string search(const std::string& q, std::optional<uint32_t> limit = std::nullopt, ChatSessionFilter f = {}) {
    auto r = rag_search_chat_by_vector(app_, q, limit, f);
    if (!r) return "error: " + r.error();
    Json out = Json::array();
    for (const auto& h : *r) out.push_back(to_json(h));
    return dump_compact(out);
  }
};

TEST_F(ChatSearchTest, BestScorePerSessionThresholdAndLimits) {
  chunk("s-low", {0.49f, 0.8717798f, 0, 0});
  chunk("s-half", {1, 1, 1, 1}, "xy");  // exactly 0.5; trailing bytes ignored
  chunk("s-three", {3, 4, 0, 0});
  chunk("s-three", {4, 3, 0, 0});
  chunk("s-three", {1, 1, 1, 1});
  chunk("s-dim", {1, 0, 0, 0, 0});
  query_vector({1, 0, 0, 0});
  EXPECT_EQ(search("q"), R"([{"session_id":"s-three","score":0.8},{"session_id":"s-half","score":0.5}])");
  query_vector({1, 0, 0, 0});
  EXPECT_EQ(search("q", 1), R"([{"session_id":"s-three","score":0.8}])");

  server_.clear_requests();
  EXPECT_EQ(search("  "), "[]");
  EXPECT_EQ(search("q", 0), "[]");
  EXPECT_TRUE(server_.requests(kEmbeddingsRoute).empty());

  for (int i = 0; i < 60; ++i) chunk(fmt::format("many-{:02}", i), {1, 0, 0, 0});
  query_vector({1, 0, 0, 0});
  EXPECT_EQ(Json::parse(search("q", 200)).size(), 50u);
  query_vector({1, 0, 0, 0});
  EXPECT_EQ(Json::parse(search("q")).size(), 10u);

  server_.push(kEmbeddingsRoute, FakeReply::json({{"error", {{"message", "bad"}}}}, 400));
  EXPECT_TRUE(search("q").starts_with("error: ")) << search("q");
}

TEST_F(ChatSearchTest, PrefixAndMetaFilters) {
  for (std::string s : {"chan-a", "chan-b", "chan-c", "other"}) chunk(s, {1, 0, 0, 0});
  message("chan-a", 1, R"({"senderId":"u1","memoryScope":"team"})");
  message("chan-b", 1, R"({"senderId":"u1"})");
  message("chan-b", 2, R"({"memoryScope":"team"})");
  message("chan-c", 1, std::nullopt);
  message("chan-c", 2, "not json");
  auto sessions = [&](ChatSessionFilter f) {
    query_vector({1, 0, 0, 0});
    std::vector<std::string> out;
    for (const auto& h : Json::parse(search("q", 10, f))) out.push_back(h["session_id"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(sessions({.memory_session_prefix = " chan-"}), (V{"chan-a", "chan-b", "chan-c"}));
  EXPECT_EQ(sessions({.memory_session_prefix = "chan-a-longer"}), V{});
  EXPECT_EQ(sessions({.sender_id = " u1 "}), (V{"chan-a", "chan-b"}));
  EXPECT_EQ(sessions({.memory_scope = "team", .sender_id = "u1"}), V{"chan-a"});
  EXPECT_EQ(sessions({.sender_id = "   "}), (V{"chan-a", "chan-b", "chan-c", "other"}));
  EXPECT_EQ(sessions({.actor_class = "bot"}), V{});
}

}  // namespace
}  // namespace kyv::vector_store
