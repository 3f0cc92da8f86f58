// The reference vector scans, lexical search, retrieval timing and the chat
// history search, over a real app database.
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "../ai_config/fixture.h"
#include "chat_store/chat_store.h"
#include "commands/router.h"
#include "core/log.h"
#include "fixture.h"
#include "support/fake_model_server.h"
#include "vector_store/chat_search.h"
#include "vector_store/lexical.h"
#include "vector_store/retrieval_perf.h"
#include "vector_store/vector_scan.h"

namespace kyv::vector_store {
namespace {

using Vec = std::vector<float>;

using testing::float_bits;

class ScanTest : public testing::IndexDbTest {
 protected:
  // Inserts one row; `embedding` as a BLOB unless `raw_embedding_sql` names
  // an SQL value to store instead.
  void add(const std::string& source_id, const std::string& path, const std::string& text, const Vec& v,
           std::optional<int64_t> offset = std::nullopt) {
    add_blob(source_id, path, text, index::encode_embedding(v), offset);
  }
  void add_blob(const std::string& source_id, const std::string& path, const std::string& text, std::string blob,
                std::optional<int64_t> offset = std::nullopt) {
    auto c = conn();
    auto r = c.execute("INSERT INTO chunks (source_id, path, text, embedding, start_char_offset) VALUES (?1, ?2, ?3, ?4, ?5)",
                       source_id, path, text, sqlite::Blob{std::move(blob)}, offset);
    ASSERT_TRUE(r) << r.error();
  }
  std::filesystem::path db() { return db_file(); }

  static std::vector<std::string> texts(const std::vector<ChunkHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.text);
    return out;
  }
};

const Vec kQuery = {1, 0, 0, 0};
// Cosine with kQuery: exactly 0.5, 0.6, 0.8; about 0.9 and 0.7; just under 0.5.
const Vec k050 = {1, 1, 1, 1}, k060 = {3, 4, 0, 0}, k080 = {4, 3, 0, 0}, k090 = {0.9f, 0.4358899f, 0, 0},
          k070 = {0.7f, 0.7141428f, 0, 0}, k04999 = {1, 1, 1, 1.0002f};

TEST_F(ScanTest, TopKSelectionThresholdAndRouting) {
  add("lib", "a.md", "0.9", k090, 4);
  add("lib", "b.md", "0.6 first", k060);
  add("lib", "c.md", "0.6 second", k060, -1);
  add("lib", "d.md", "0.8", k080);
  add("__entity_relation__", "entities/e.json#rel", "relation 0.5", k050);
  add("lib", "e.md", "just under", k04999);
  add("lib", "f.md", "wrong length", Vec{1, 0, 0, 0, 0});
  add_blob("lib", "g.md", "4d+2 bytes", index::encode_embedding(kQuery) + "xy");
  add("lib", "h.md", "zero", Vec{0, 0, 0, 0});
  add("__memory__", "semantic/t-1.md", "m 0.7 a", k070);
  add("__memory__", "semantic/t-2.md", "m 0.7 b", k070);
  add("__memory__", "episodic/a.md", "m 0.7 c", k070);
  add("__entity__", "entities/x.json", "entity", k080);

  auto r = reference::scan_three_paths(db(), kQuery, 2, 0, 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(texts(r->document), (std::vector<std::string>{"0.9", "0.8", "0.6 second"}));
  EXPECT_EQ(texts(r->memory), (std::vector<std::string>{"m 0.7 a", "m 0.7 b"}));  // equal scores never replace
  EXPECT_TRUE(r->entity.empty());
  EXPECT_EQ(r->document[0].start_char_offset, 4);
  EXPECT_EQ(r->document[2].start_char_offset, -1);
  EXPECT_EQ(r->document[1].start_char_offset, std::nullopt);
  EXPECT_EQ(r->memory[0].source_boost, 0.015f);
  EXPECT_EQ(r->document[0].source_boost, std::nullopt);
  EXPECT_EQ(float_bits(r->document[1].score), float_bits(0.8f));
  EXPECT_EQ(r->document[1].vector_score, r->document[1].score);

  auto wide = reference::scan_three_paths(db(), kQuery, 10, 10, 10);
  ASSERT_TRUE(wide);
  EXPECT_EQ(texts(wide->document), (std::vector<std::string>{"0.9", "0.8", "0.6 first", "0.6 second", "relation 0.5"}));
  EXPECT_EQ(wide->document.back().source_boost, 0.05f);  // relation rows go to the document path
  EXPECT_EQ(texts(wide->entity), std::vector<std::string>{"entity"});
  EXPECT_EQ(wide->entity[0].source_boost, std::nullopt);  // never filled for the entity path

  for (const Vec& unusable : {Vec{}, Vec{0, 0, 0, 0}}) {
    auto none = reference::scan_three_paths(db(), unusable, 10, 10, 10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->memory.empty() && none->entity.empty() && none->document.empty());
  }
}

TEST_F(ScanTest, SingleListFilters) {
  add("__entity__", "entities/a.json", "ea", k080);
  add("__entity__", "entities/b.json", "eb", k090);
  add("__memory__", "semantic/t-1.md", "topic", k060);
  add("__memory__", "Semantic/T-2.md", "upper", k080);
  add("__memory__", "semantic/d-1.md", "doc card", k090);
  add("tech", "t.md", "tech", k050);

  auto entity = reference::scan_one(db(), kQuery, ScanEntity{}, 5, false);
  ASSERT_TRUE(entity);
  EXPECT_EQ(texts(*entity), (std::vector<std::string>{"eb", "ea"}));
  EXPECT_EQ((*entity)[0].source_boost, std::nullopt);
  auto topics = reference::scan_one(db(), kQuery, ScanMemoryPathLike{"semantic/t-%"}, 5, true);
  ASSERT_TRUE(topics);
  // SQLite's LIKE ignores ASCII case: the upper-case path matches too.
  EXPECT_EQ(texts(*topics), (std::vector<std::string>{"upper", "topic"}));
  EXPECT_EQ((*topics)[1].source_boost, 0.015f);
  EXPECT_EQ((*topics)[0].source_boost, std::nullopt);  // "Semantic/T-" is no card path for the boost
  auto tech = reference::scan_one(db(), kQuery, ScanSourceId{"tech"}, 1, true);
  ASSERT_TRUE(tech);
  EXPECT_EQ(texts(*tech), std::vector<std::string>{"tech"});
  auto zero_k = reference::scan_one(db(), kQuery, ScanEntity{}, 0, false);
  ASSERT_TRUE(zero_k);
  EXPECT_TRUE(zero_k->empty());
}

TEST_F(ScanTest, UnreadableRowsFailTheWholeScan) {
  add("lib", "ok.md", "fine", k090);
  {
    auto c = conn();
    ASSERT_TRUE(c.execute("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('lib', 'n.md', 't', NULL)"));
  }
  auto r = reference::scan_three_paths(db(), kQuery, 3, 3, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "column 3 (embedding) holds NULL, expected BLOB");
  exec("DELETE FROM chunks WHERE path = 'n.md'");
  add("lib", "bad.md", std::string("bad \xff text"), k050);
  r = reference::scan_three_paths(db(), kQuery, 3, 3, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "column 2 (text) holds TEXT that is not valid UTF-8");
}

// Scans open an existing file only, through the counted opener that a
// backup import's hold refuses: they never make a database or its log
// beside one being swapped in.
int g_opened_after_hold_check = 0;

TEST_F(ScanTest, ScansNeverCreateTheFileAndRespectTheImportHold) {
  add("lib", "a.md", "a", k090);
  const auto missing = db().parent_path() / "absent.db";
  auto none = reference::scan_three_paths(missing, kQuery, 3, 3, 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(scan_chunks_three_paths_topk_cosine_blocking(missing, kQuery, 3, 3, 3));
  EXPECT_FALSE(std::filesystem::exists(missing));

  doc_store::DB_IMPORT_HOLD = true;
  auto held = reference::scan_one(db(), kQuery, ScanSourceId{"lib"}, 3, true);
  auto held_public = scan_chunks_three_paths_topk_cosine_blocking(db(), kQuery, 3, 3, 3);
  doc_store::DB_IMPORT_HOLD = false;
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), doc_store::kImportHoldText);
  ASSERT_FALSE(held_public);
  EXPECT_EQ(held_public.error(), doc_store::kImportHoldText);

  doc_store::set_after_hold_check_hook_for_test([] { ++g_opened_after_hold_check; });
  auto counted = reference::scan_three_paths(db(), kQuery, 3, 3, 3);
  doc_store::set_after_hold_check_hook_for_test(nullptr);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->document.size(), 1u);
  EXPECT_EQ(g_opened_after_hold_check, 1);
}

TEST(PushTopCosineHit, TotalOrderAndFirstOfEqualMinima) {
  auto hit = [](float s, std::string t) {
    ChunkHit h;
    h.score = s;
    h.text = std::move(t);
    return h;
  };
  std::vector<ChunkHit> top;
  for (auto [s, t] : std::vector<std::pair<float, std::string>>{{0.9f, "a"}, {0.6f, "b"}, {0.6f, "c"}, {0.8f, "d"}})
    push_top_cosine_hit(top, hit(s, t), 3);
  EXPECT_EQ((std::vector<std::string>{top[0].text, top[1].text, top[2].text}), (std::vector<std::string>{"a", "d", "c"}));
  // NaN ranks above every number; -0.0 below +0.0.
  std::vector<ChunkHit> nan_top;
  push_top_cosine_hit(nan_top, hit(0.7f, "x"), 1);
  push_top_cosine_hit(nan_top, hit(std::nanf(""), "nan"), 1);
  EXPECT_EQ(nan_top[0].text, "nan");
  EXPECT_EQ(source_kind_boost_for("__memory__", "semantic/d-abc.md"), 0.015f);
  EXPECT_EQ(source_kind_boost_for("__memory__", "semantic/x.md"), std::nullopt);
  EXPECT_EQ(source_kind_boost_for("__memory__", "episodic/a.md"), std::nullopt);
  EXPECT_EQ(source_kind_boost_for("__entity_relation__", "anything"), 0.05f);
}

TEST_F(ScanTest, StaleCardHitsAreDroppedWithTheirRows) {
  ::kyv::testing::write_file(env_.app_data() / "memory" / "semantic" / "t-here.md", "card");
  add("__memory__", "semantic/d-gone.md", "gone", k090);
  add("__memory__", "semantic/t-here.md", "here", k090);
  add("__memory__", "episodic/x.md", "plain", k090);
  auto r = reference::scan_three_paths(db(), kQuery, 5, 0, 0);
  ASSERT_TRUE(r);
  auto kept = filter_stale_memory_semantic_hits(app_, r->memory);
  EXPECT_EQ(texts(kept), (std::vector<std::string>{"here", "plain"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'semantic/d-gone.md'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'semantic/t-here.md'"), 1);
}

}  // namespace
}  // namespace kyv::vector_store
