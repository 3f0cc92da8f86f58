// The shared concept operations: applying extracted items to a working card
// list, the text tests behind them, and the merge helpers.
#include <gtest/gtest.h>

#include "memory_entity/concept_ops.h"

namespace kyv::memory::entity {
namespace {

EntityCard concept_card(std::string id, std::string name, std::string summary = "") {
  EntityCard card;
  card.entity_id = std::move(id);
  card.name = std::move(name);
  card.type = "concept";
  card.status = "draft";
  card.origin = "user_created";
  card.canonical_summary = std::move(summary);
  card.created_at = "1";
  card.updated_at = "1";
  return card;
}

ConceptExtractLlmItem item(std::string name, std::string summary, std::string relation = "",
                           std::string similar = "") {
  return {std::move(name), std::move(summary), std::move(relation), std::move(similar), "because"};
}

TEST(ConceptApply, ItemsEndInExactlyOneOutcome) {
  const std::string warehouse = "面向分析的集中式数据存储系统，支持历史数据查询";
  struct Case {
    const char* what;
    std::vector<EntityCard> cards;
    std::vector<ConceptExtractLlmItem> items;
    std::vector<ConceptPrescreenItem> prescreen;
    bool alias_merge;
    // expected: created, updated, skipped; the id that got a candidate and
    // its relation label (empty: no reference); aliases of the target.
    uint32_t created, updated, skipped;
    std::string touched;
    std::string relation;
    std::vector<std::string> aliases;
  };
  const std::vector<Case> cases = {
      {"Same reads as duplicate: score 0.62 merges as an alias",
       {concept_card("entity-dw", "数据仓库", "旧定义")},
       {item("Data Warehouse", warehouse, " Same ", "数据仓库")},
       {{"entity-dw", "数据仓库", "", 0.62f}},
       true, 0, 1, 0, "entity-dw", "duplicate", {"Data Warehouse"}},
      {"DUP at 0.61 without a strong token is an ordinary item referring to the match",
       {concept_card("entity-dw", "数据仓库")},
       {item("Lakehouse", warehouse, "DUP", "数据仓库")},
       {{"entity-dw", "数据仓库", "", 0.61f}},
       true, 1, 0, 0, "entity-Lakehouse", "duplicate", {}},
      {"lexical match (0.5) merges through a strong token",
       {concept_card("entity-db", "数据库")},
       {item("数据仓库", warehouse, "duplicate", "数据库")},
       {{"entity-db", "数据库", "", 0.5f}},
       true, 0, 1, 0, "entity-db", "duplicate", {"数据仓库"}},
      {"alias merge off: a new card referring to the match",
       {concept_card("entity-db", "数据库")},
       {item("数据仓库", warehouse, "duplicate", "数据库")},
       {{"entity-db", "数据库", "", 0.9f}},
       false, 1, 0, 0, "entity-数据仓库", "duplicate", {}},
      {"a match whose card is gone falls back to the lookup by name",
       {concept_card("entity-x", "data warehouse")},
       {item("Data Warehouse", warehouse, "duplicate", "Gone")},
       {{"entity-gone", "gone", "", 0.9f}},
       true, 0, 1, 0, "entity-x", "duplicate", {}},
      {"similar reads as related; an unknown similarToName gives no reference",
       {},
       {item("Kafka", warehouse, "similar", "nothing")},
       {{"entity-db", "数据库", "", 0.9f}},
       true, 1, 0, 0, "entity-Kafka", "", {}},
      {"unrelated reads as new, matching only ASCII case",
       {},
       {item("Kafka", warehouse, "unrelated", "STREAM")},
       {{"entity-s", "stream", "", 0.3f}},
       true, 1, 0, 0, "entity-Kafka", "new", {}},
      {"a type with a trailing space is skipped, alias merge or not",
       {concept_card("entity-db", "数据库")},
       {item("数据库", warehouse, "duplicate", "数据库"), item("数据库", warehouse)},
       {{"entity-db", "数据库", "", 0.9f}},
       true, 0, 0, 2, "", "", {}},
      {"a summary equal but for spacing, punctuation and case is skipped, no alias",
       {concept_card("entity-db", "数据库", "A  Store, for DATA!")},
       {item("DB", "a store for data", "duplicate", "数据库")},
       {{"entity-db", "数据库", "", 0.9f}},
       true, 0, 0, 1, "", "", {}},
      {"blank name or summary",
       {},
       {item(" ", "s"), item("n", "  ")},
       {},
       true, 0, 0, 2, "", "", {}},
  };
  for (Case c : cases) {
    if (std::string(c.what).starts_with("a type")) c.cards[0].type = "concept ";
    const size_t before = c.cards.size();
    auto out = apply_concept_candidate_items(c.cards, c.items, "semantic/t-1.md", "1700000000000", c.prescreen,
                                             c.alias_merge);
    EXPECT_EQ(out.created_entities, c.created) << c.what;
    EXPECT_EQ(out.updated_entities, c.updated) << c.what;
    EXPECT_EQ(out.skipped, c.skipped) << c.what;
    EXPECT_EQ(out.extracted, c.created + c.updated) << c.what;
    EXPECT_EQ(c.cards.size(), before + c.created) << c.what;
    if (c.touched.empty()) {
      EXPECT_TRUE(out.touched_entity_ids.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(out.touched_entity_ids, std::vector<std::string>{c.touched}) << c.what;
    const EntityCard* card = nullptr;
    for (const EntityCard& each : c.cards)
      if (each.entity_id == c.touched) card = &each;
    ASSERT_NE(card, nullptr) << c.what;
    const EntityCandidate& candidate = card->candidates.back();
    EXPECT_EQ(candidate.status, "pending") << c.what;
    EXPECT_EQ(candidate.source_docs, std::vector<std::string>{"semantic/t-1.md"}) << c.what;
    EXPECT_EQ(card->aliases, c.aliases) << c.what;
    if (c.relation.empty()) {
      EXPECT_TRUE(candidate.similar_to.empty()) << c.what;
    } else {
      ASSERT_EQ(candidate.similar_to.size(), 1u) << c.what;
      EXPECT_EQ(candidate.similar_to[0].relation, c.relation) << c.what;
      EXPECT_EQ(candidate.similar_to[0].reason, "because") << c.what;
      EXPECT_EQ(candidate.similar_to[0].detected_at, "1700000000000") << c.what;
    }
    if (c.created > 0) {
      EXPECT_EQ(card->origin, "concept_candidate_extract") << c.what;
      EXPECT_EQ(candidate.version, 1u) << c.what;
      EXPECT_EQ(card->created_at, "1700000000000") << c.what;
    }
  }
}

TEST(ConceptApply, SecondItemOfOneNameBecomesVersionTwo) {
  std::vector<EntityCard> cards;
  auto out = apply_concept_candidate_items(
      cards, {item("Kafka", "分布式日志系统，用于流处理"), item("kafka", "消息队列平台，支持发布订阅与持久化存储")},
      "t", "5", {}, true);
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_EQ(cards[0].candidates.size(), 2u);
  EXPECT_EQ(cards[0].candidates[1].version, 2u);
  EXPECT_EQ(out.created_entities, 1u);
  EXPECT_EQ(out.updated_entities, 1u);
  EXPECT_EQ(out.touched_entity_ids, std::vector<std::string>{"entity-Kafka"});
}

TEST(ConceptCandidates, PushTakesTheNextVersionAndKeepsConfirmed) {
  EntityCard card = concept_card("entity-a", "A");
  card.canonical_version = 5;
  card.candidates = {{3, "x", {}, "1", "rejected", {}}, {1, "y", {}, "1", "pending", {}}};
  card.status = "deprecated";
  push_concept_pending_candidate(card, "z", "doc", "9", {});
  EXPECT_EQ(card.candidates.back().version, 4u);
  EXPECT_EQ(card.status, "draft");
  EXPECT_EQ(card.updated_at, "9");

  EntityCard fresh = concept_card("entity-b", "B");
  fresh.canonical_version = 4294967295u;
  fresh.status = "confirmed";
  push_concept_pending_candidate(fresh, "z", "doc", "9", {});
  EXPECT_EQ(fresh.candidates.back().version, 4294967295u);
  EXPECT_EQ(fresh.status, "confirmed");
}

TEST(ConceptTexts, SameTextAndStrongToken) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Pair> same_text = {
      {"a  b\n c", " a b c ", true},
      {"Store, for DATA!", "store for data", true},
      {"!!!", "?", true},                          // no letter or digit on either side
      {"abcdefghijk", "abcdefghijx", false},       // 11 characters: only exact forms count
      {"abcdefghijkl", "abcdefghijkm", true},      // 12: bigram Dice 10/11
      {"abcdefghijklmnopqrs", "abcdefghijklmno", false},  // Dice 0.875, but lengths 15/19
      {"İSTANBUL HARBOUR", "i̇stanbul harbour", true},  // full lower-casing may add characters
  };
  for (const auto& p : same_text) EXPECT_EQ(same_text_for_concept_candidate(p.a, p.b), p.same) << p.a << " | " << p.b;
  EXPECT_EQ(normalize_summary_for_diff("\u3000 a\t\tb  "), "a b");

  const std::vector<Pair> strong = {
      {"ABC", "abc", true}, {"数据库", "数据仓库", true}, {"a", "ba", false}, {"Kafka", "Pulsar", false},
      {"  ", "x", false},   {"xy", "axyb", true},
  };
  for (const auto& p : strong) EXPECT_EQ(names_share_strong_token(p.a, p.b), p.same) << p.a << " | " << p.b;
}

TEST(EntityMergeHelpers, StackedSummaryAndFacts) {
  EntityCard source = concept_card("entity-s", " 源 ", " 源定义 ");
  source.candidates = {{2, " 候选 ", {}, "1", "pending", {}}, {3, "驳回", {}, "1", "rejected", {}}};
  EntityCard target = concept_card("entity-t", "目标", "目标定义");
  EXPECT_EQ(build_entity_merge_stacked_summary(source, target),
            "【源】\n源定义\n\n---\n\n【源 · 候选 v2】\n候选\n\n---\n\n【目标 · 保留方现有定义】\n目标定义");
  EXPECT_EQ(build_entity_merge_stacked_summary(concept_card("a", "A"), concept_card("b", "B")), "");
  EXPECT_TRUE(entity_has_duplicate_summary(target, " 目标定义 "));

  auto fact = [](std::string id, std::string key, std::string value, std::string status) {
    EntityFact f;
    f.id = std::move(id);
    f.property_key = std::move(key);
    f.normalized_value = std::move(value);
    f.status = std::move(status);
    return f;
  };
  EntityCard kept = concept_card("entity-t", "T");
  kept.facts = {fact("t1", "server.port", "22", "current"), fact("t2", "server.host", "b", "candidate")};
  EntityCard gone = concept_card("entity-s", "S");
  gone.facts = {
      fact("s1", "server.port", "22", "current"),      // same value: passed over
      fact("s2", "server.port", "2222", "superseded"),  // not waiting: passed over
      fact("s3", "server.port", "8080", "conflict"),    // appended
      fact("s4", "server.port", "8080", "candidate"),   // the target now holds 8080 as conflict
      fact("s5", "server.env", "prod", "superseded"),   // no current fact of the key: appended
      fact("t2", "server.region", "x", "current"),      // the target holds its id
      fact("s6", "server.env", "test", "current"),      // sees s5, which is not current: appended
  };
  merge_entity_facts_into_target(kept, gone);
  std::vector<std::string> ids;
  for (const auto& f : kept.facts) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "s3", "s5", "s6"}));
}

}  // namespace
}  // namespace kyv::memory::entity
