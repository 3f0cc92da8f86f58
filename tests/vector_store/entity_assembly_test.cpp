// Entity expansion, the entity and card searches, the archival pack, and
// the ranking, rescoring and budgeted merge of the three paths.
#include <fmt/format.h>

#include "../ai_config/fixture.h"
#include "model_fixture.h"
#include "memory/context_pack.h"
#include "support/fake_model_server.h"
#include "vector_store/entity_hits.h"
#include "vector_store/entity_labels.h"
#include "vector_store/hit_assembly.h"

namespace kyv::vector_store {
namespace {

ChunkHit hit(std::string source_id, std::string path, float score, std::string text = "t") {
  return testing::scored_hit(std::move(source_id), std::move(path), std::move(text), score);
}

EntityCard card(std::string id, std::vector<memory::EntityRelation> relations = {}, std::string summary = "summary") {
  EntityCard c;
  c.entity_id = id;
  c.name = "N" + id;
  c.type = "concept";
  c.canonical_summary = std::move(summary);
  c.relations = std::move(relations);
  return c;
}

std::vector<std::string> paths(const std::vector<ChunkHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

TEST(EntityExpansion, RelationsBecomeRelationHits) {
  // a and b both relate to c: one relation hit, from a (the first hit).
  std::vector<EntityCard> cards = {card("a", {{" same_as ", "c"}}), card("b", {{"包含", "c"}}), card("c"),
                                   card("d", {{"Part_Of", "a"}, {"part of", "a"}}), card("blank", {}, "  ")};
  auto out = enrich_entity_hits_with_cards({hit("__entity__", "entities/a.json", 0.9f), hit("__entity__", "entities/b.json", 0.8f)},
                                           cards);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].path, "entities/c.json#rel");
  EXPECT_EQ(out[2].source_id, "__entity_relation__");
  EXPECT_EQ(out[2].text, "实体：Nc\n类型：concept\n关系：Na same_as Nc\n摘要：summary");
  EXPECT_EQ(out[2].score, 0.85f * 0.9f);
  EXPECT_EQ(out[2].source_boost, 0.05f);
  EXPECT_EQ(out[0].source_boost, 0.05f);  // filled for the entity hits

  // "包含" is followed as part_of; d's relations of other spellings are ignored.
  auto b_only = enrich_entity_hits_with_cards({hit("__entity__", "entities/b.json", 0.8f)}, cards);
  ASSERT_EQ(b_only.size(), 2u);
  EXPECT_EQ(b_only[1].text, "实体：Nc\n类型：concept\n关系：Nb part_of Nc\n摘要：summary");
  auto a_only = enrich_entity_hits_with_cards({hit("__entity__", "entities/a.json", 0.8f)}, cards);
  EXPECT_EQ(paths(a_only), (std::vector<std::string>{"entities/a.json", "entities/c.json#rel"}));

  // A target whose summary is spaces gives no candidate.
  auto index = ReverseIndex::build(cards);
  EXPECT_TRUE(collect_one_hop_candidates(index, card("x", {{"related_to", "blank"}}), {}, 1.0f).empty());
}

TEST(EntityExpansion, ScoresCapsAndTheLimitOfEight) {
  std::vector<memory::EntityRelation> many;
  std::vector<EntityCard> cards;
  for (int i = 0; i < 12; ++i) {
    many.push_back({"related_to", fmt::format("n{}", i)});
    cards.push_back(card(fmt::format("n{}", i)));
  }
  cards.push_back(card("hub", many));
  cards.push_back(card("fan", {{"related_to", "hub"}}));
  ChunkHit h = hit("__entity__", "entities/hub.json", 0.9f);
  h.vector_score = 0.6f;
  auto index = ReverseIndex::build(cards);
  auto candidates = collect_one_hop_candidates(index, cards[12], {}, 0.6f);
  ASSERT_EQ(candidates.size(), 13u);
  EXPECT_EQ(candidates[0].score, 0.85f * 0.6f);
  EXPECT_EQ(candidates[12].score, 0.75f * 0.6f);
  EXPECT_EQ(candidates[12].text, "Nfan related_to Nhub（反向）");
  auto out = enrich_entity_hits_with_cards({h}, cards);
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[1].path, "entities/n0.json#rel");
  EXPECT_EQ(out[8].path, "entities/n7.json#rel");
  EXPECT_EQ(collect_one_hop_candidates(index, cards[12], {}, 1.5f)[0].score, 1.0f);
}

TEST(EntityLabels, HandlesAndLabels) {
  EXPECT_EQ(entity_citation_label("entities/entity-42.json#rel", "摘要"), "实体概念：42");
  EXPECT_EQ(entity_citation_label("entities/entity-42.json#rel", "实体： Alice\n类型：人"), "实体概念：Alice");
  EXPECT_EQ(entity_citation_label("notes/a.md", "x"), "实体概念");
  EXPECT_EQ(entity_display_handle("notes/a.md"), std::nullopt);
  EXPECT_EQ(entity_display_handle("entities/x.json#rel"), "entity:x#rel");
  EXPECT_EQ(entity_id_from_entity_path("entities/ .json"), std::nullopt);
  EXPECT_EQ(entity_citation_label_from_handle("entity: entity- "), "实体概念");
}

// ---- ranking and budget -----------------------------------------------------

TEST(HitAssembly, ClassPicksWithinTheThreshold) {
  auto order = [](std::vector<ChunkHit> m, std::vector<ChunkHit> e, std::vector<ChunkHit> d) {
    return paths([&] {
      std::vector<ChunkHit> out;
      for (const auto* h : assemble_ranked_hits(m, e, d)) out.push_back(*h);
      return out;
    }());
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(order({hit("__memory__", "semantic/d-1.md", 0.80f)}, {hit("__entity__", "entities/e.json", 0.70f)},
                  {hit("lib", "doc.md", 0.78f), hit("__chat__", "chat", 0.66f)}),
            (V{"entities/e.json", "chat", "semantic/d-1.md", "doc.md"}));
  EXPECT_EQ(order({hit("__memory__", "semantic/t-1.md", 0.80f)}, {hit("__entity__", "entities/e.json", 0.70f)},
                  {hit("lib", "doc.md", 0.78f), hit("__chat__", "chat", 0.66f)}),
            (V{"entities/e.json", "semantic/t-1.md", "doc.md", "chat"}));
  EXPECT_EQ(order({}, {hit("__entity__", "entities/e.json", 0.49f)}, {hit("lib", "doc.md", 0.55f)}),
            (V{"doc.md", "entities/e.json"}));
  EXPECT_EQ(order({}, {}, {hit("lib", "p.md", 0.9f), hit("lib", "p.md", 0.8f), hit("lib", "p.md", 0.7f)}),
            (V{"p.md", "p.md"}));
}

TEST(HitAssembly, BudgetCapsNumberingAndPaths) {
  // Block "[文档] a.md（引用编号 1）\n" + text + "\n": 33 bytes of frame.
  const size_t frame = std::string("[文档] a.md（引用编号 1）\n\n").size();
  std::vector<ChunkHit> doc = {hit("lib", "a.md", 0.9f, std::string(90 - frame, 'x')),
                               hit("lib", "a.md", 0.8f, std::string(60 - frame, 'y')),
                               hit("lib", "b.md", 0.7f, std::string(60 - frame, 'z'))};
  auto merged = merge_hits_with_budget_from_opts({}, {}, doc, 100, 1, Numbering::On);
  EXPECT_EQ(merged.text, "[文档] a.md（引用编号 1）\n" + doc[1].text + "\n");
  ASSERT_EQ(merged.cited.size(), 1u);
  EXPECT_EQ(merged.cited[0].first, 1u);
  EXPECT_EQ(merged.cited[0].second.text, doc[1].text);
  EXPECT_EQ(merged.citations_used, 1u);
  EXPECT_EQ(merged.doc_paths, std::vector<std::string>{"a.md"});

  auto off = merge_hits_with_budget_from_opts({hit("__memory__", "semantic/t-1.md", 0.95f, "m")},
                                              {hit("__entity__", "entities/e.json", 0.9f, "e"), hit("__entity__", "plain.md", 0.5f, "p")},
                                              {hit("lib", "a.md", 0.85f, "a"), hit("lib", "a.md", 0.6f, "a2")}, 4500, 7,
                                              Numbering::Off);
  EXPECT_EQ(off.text, "[实体] entity:e\ne\n[语义记忆] semantic/t-1.md\nm\n[文档] a.md\na\n[文档] a.md\na2\n[实体] plain.md\np\n");
  EXPECT_TRUE(off.cited.empty());
  EXPECT_EQ(off.citations_used, 0u);
  EXPECT_EQ(off.doc_paths, std::vector<std::string>{"a.md"});

  // Caps: 4500 → 3600, 2000 → 1600 bytes per block.
  for (auto [budget, cap] : std::vector<std::pair<size_t, size_t>>{{4500, 3600}, {2000, 1600}}) {
    const size_t f = std::string("[文档] a.md（引用编号 1）\n\n").size();
    auto fits = merge_hits_with_budget_from_opts({}, {}, {hit("lib", "a.md", 0.9f, std::string(cap - f, 'x'))}, budget, 1,
                                                 Numbering::On);
    auto over = merge_hits_with_budget_from_opts({}, {}, {hit("lib", "a.md", 0.9f, std::string(cap - f + 1, 'x'))}, budget,
                                                 1, Numbering::On);
    EXPECT_EQ(fits.text.size(), cap);
    EXPECT_TRUE(over.text.empty());
  }
  EXPECT_TRUE(merge_hits_with_budget({}, {}, {}, 4500).first.empty());
}

TEST(HitAssembly, RemoteMergeAndRescore) {
  std::vector<ChunkHit> doc = {hit("lib", "x.md", 0.7f), hit("lib", "x.md", 0.6f)};
  auto untouched = doc;
  merge_remote_doc_hits(untouched, {}, 20);
  EXPECT_EQ(untouched.size(), 2u);
  merge_remote_doc_hits(doc, {hit("__kxserver__", std::string("L\0x.md", 6), 0.65f)}, 20);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0].score, 0.7f);
  EXPECT_EQ(doc[1].source_id, "__kxserver__");

  std::vector<ChunkHit> many;
  for (int i = 0; i < 25; ++i) many.push_back(hit("lib", fmt::format("d{}.md", i), 0.5f + i * 0.01f));
  merge_remote_doc_hits(many, {hit("__kxserver__", "r", 0.9f)}, 20);
  ASSERT_EQ(many.size(), 20u);
  EXPECT_EQ(many[0].path, "r");
  EXPECT_EQ(many[1].path, "d24.md");

  ChunkHit bare;
  bare.score = 0.4f;
  bare.source_boost = 0.05f;
  bare.lexical_score = 0.9f;
  std::vector<ChunkHit> m = {bare}, e, d;
  apply_rescore_three_paths(m, e, d);
  EXPECT_EQ(m[0].vector_score, 0.4f);
  EXPECT_EQ(m[0].score, 0.4f + 0.05f);
  apply_rescore_three_paths(m, e, d);
  EXPECT_EQ(m[0].score, 0.4f + 0.05f);
}

// ---- searches and the archival pack over a real database ----------------------

class CardSearchTest : public testing::ModelIndexDbTest {
 protected:
  void SetUp() override {
    ModelIndexDbTest::SetUp();
  }
};

TEST_F(CardSearchTest, CardTypeAndTopKChecksComeFirst) {
  auto bad = search_semantic_cards(app_, "q", "Topic", 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "card_type 需为 topic 或 doc，当前为 Topic");
  auto none = search_semantic_cards(app_, "q", "Topic", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(search_entities(app_, "q", 0)->empty());
  EXPECT_TRUE(server_.requests().empty());

  // A real search: the entity rows scored against the query's own vector.
  auto v = kyv::testing::FakeModelServer::embedding_for("alice", 8);
  auto c = conn();
  ASSERT_TRUE(c.execute("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('__entity__', 'entities/alice.json', 'a', ?1)",
                        sqlite::Blob{index::encode_embedding(v)}));
  auto found = search_entities(app_, "alice", 3);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].source_boost, 0.05f);
}

TEST_F(CardSearchTest, ArchivalPackAdmitsUnderTheBudgetAndAudits) {
  std::vector<ChunkHit> hits = {hit("__memory__", "semantic/t-1.md", 0.9f, "abcdef"),
                                hit("__memory__", "semantic/t-1.md", 0.8f, "ghijkl"), hit(" ", "loose.md", 0.7f, "mnop")};
  auto none = apply_archival_memory_pack(hits, 3, app_, std::nullopt);
  EXPECT_TRUE(none.empty());
  auto records = memory::context_pack::read_recent_context_pack_audit_records(app_, 5);
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].producer, "archival_memory");
  EXPECT_EQ((*records)[0].audit.trimmed.size(), 3u);

  auto some = apply_archival_memory_pack(hits, 12, app_, std::string("s1"));
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].text, "abcdef");  // the same id maps to the first unused hit, in pack order
  EXPECT_EQ(some[1].text, "ghijkl");
  EXPECT_EQ(memory::context_pack::read_recent_context_pack_audit_records(app_, 5)->size(), 2u);
  EXPECT_TRUE(apply_archival_memory_pack({}, 10, app_, std::nullopt).empty());
}

}  // namespace
}  // namespace kyv::vector_store
