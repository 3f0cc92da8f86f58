// Patches, relations, candidate promotion and the person helpers, on cards in
// memory; and the promotion record's id.
#include <gtest/gtest.h>

#include "memory/promotion.h"
#include "memory_entity/entity_ops.h"
#include "memory_entity/entity_patch.h"

namespace kyv::memory::entity {
namespace {

EntityCard card_of(std::string type = "concept") {
  EntityCard card;
  card.entity_id = "entity-a";
  card.name = "A";
  card.type = std::move(type);
  card.status = "confirmed";
  card.origin = "user_created";
  card.canonical_summary = "定义";
  card.created_at = "1";
  card.updated_at = "1";
  return card;
}

EntityCandidate candidate(uint32_t version, std::string status, std::string summary = "s") {
  return {version, std::move(summary), {}, "1", std::move(status), {}};
}

TEST(EntityPatch, KeysInByteOrderAgainstTheCardSoFar) {
  // Empty patch and an alias-only change: status "draft", a new stamp, nothing else.
  EntityCard card = card_of();
  apply_entity_patch(card, Json::object());
  EXPECT_EQ(card.status, "draft");
  EXPECT_NE(card.updated_at, "1");
  EXPECT_EQ(card.canonical_summary, "定义");
  card = card_of();
  apply_entity_patch(card, Json::parse(R"({"aliases":["x",1,"y"]})"));
  EXPECT_EQ(card.aliases, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(card.status, "draft");

  struct Case {
    const char* what;
    std::vector<EntityCandidate> candidates;
    uint32_t canonical_version;
    std::string patch;
    std::vector<std::pair<uint32_t, std::string>> added;  // version, summary
  };
  const std::vector<Case> cases = {
      {"after canonical 4", {}, 4, R"({"canonicalSummary":" 新 "})", {{5, "新"}}},
      {"after 2/7 with canonical 9", {candidate(2, "rejected"), candidate(7, "pending")}, 9, R"({"summary":"x"})",
       {{8, "x"}}},
      {"null summary", {}, 0, R"({"summary":null})", {{1, "null"}}},
      {"blank summary", {}, 0, R"({"summary":"  ","candidateSummary":""})", {}},
      {"content a number", {}, 0, R"({"summary":{"content":3,"text":"t"}})", {{1, R"({"content":3,"text":"t"})"}}},
      {"text before summary", {}, 0, R"({"summary":{"summary":"s","text":"t"}})", {{1, "t"}}},
      {"several keys in byte order", {}, 0, R"({"summary":"c","candidateSummary":"a","canonical_summary":"b"})",
       {{1, "a"}, {2, "b"}, {3, "c"}}},
      {"saturating", {candidate(4294967295u, "pending")}, 0, R"({"summary":"x"})", {{4294967295u, "x"}}},
  };
  for (const Case& c : cases) {
    EntityCard patched = card_of();
    patched.candidates = c.candidates;
    patched.canonical_version = c.canonical_version;
    apply_entity_patch(patched, Json::parse(c.patch));
    ASSERT_EQ(patched.candidates.size(), c.candidates.size() + c.added.size()) << c.what;
    for (size_t i = 0; i < c.added.size(); ++i) {
      const EntityCandidate& made = patched.candidates[c.candidates.size() + i];
      EXPECT_EQ(made.version, c.added[i].first) << c.what;
      EXPECT_EQ(made.summary, c.added[i].second) << c.what;
      EXPECT_EQ(made.status, "pending") << c.what;
    }
    EXPECT_EQ(patched.canonical_summary, "定义") << c.what;
    EXPECT_EQ(patched.canonical_version, c.canonical_version) << c.what;
  }
}

TEST(EntityPatch, PersonFieldsAndAttributes) {
  // "tags" comes before "type": ignored on a card that only becomes a person.
  EntityCard card = card_of();
  apply_entity_patch(card, Json::parse(R"({"type":"person","tags":["a"],"persona":"p"})"));
  EXPECT_EQ(card.type, "person");
  EXPECT_TRUE(card.tags.empty());
  EXPECT_EQ(card.persona, "");  // "persona" comes before "type" too

  EntityCard person = card_of(" person ");
  person.tags = {"a"};
  apply_entity_patch(person, Json::parse(fmt::format(R"({{"tags":[" a","b",2,"b"],"persona":"  {}","style":5}})",
                                                     std::string(2000, 'x'))));
  EXPECT_EQ(person.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(person.persona, std::string(1200, 'x'));
  EXPECT_EQ(person.style, "");

  EntityCard attributes = card_of();
  attributes.attributes["owner"] = "me";
  apply_entity_patch(attributes,
                     Json::parse(R"({"attributes.owner":null,"attributes.":1,"attributes":{"x":1},"focus":"f"})"));
  EXPECT_EQ(attributes.attributes.size(), 2u);
  EXPECT_TRUE(attributes.attributes.at("owner").is_null());
  EXPECT_EQ(attributes.attributes.at(""), 1);
  EXPECT_EQ(attributes.focus, "");  // not a person
}

TEST(EntityRelations, AddReplaceAndNormalise) {
  EntityCard card = card_of();
  add_or_replace_relation(card, {"part_of", "entity-x", "a"});
  add_or_replace_relation(card, {"part_of", "entity-x", "b"});
  add_or_replace_relation(card, {"same_as", "entity-x", "a"});
  add_or_replace_relation(card, {"same_as", "entity-x", "b"});
  ASSERT_EQ(card.relations.size(), 2u);
  EXPECT_EQ(card.relations[0].label, "b");
  EXPECT_EQ(card.relations[1].label, "a");
  EXPECT_EQ(normalize_relation_type(" part_of "), "part_of");
  for (const char* other : {"Part_Of", "", "contains"}) EXPECT_EQ(normalize_relation_type(other), "related_to");
}

TEST(EntityPersons, FindByNameAndMergeTags) {
  auto person = [](std::string name, std::string updated, std::vector<std::string> aliases = {},
                   std::string type = "person") {
    EntityCard c = card_of(std::move(type));
    c.entity_id = "entity-" + name + updated;
    c.name = std::move(name);
    c.updated_at = std::move(updated);
    c.aliases = std::move(aliases);
    return c;
  };
  const std::vector<EntityCard> cards = {person("Alice", "1700000000001", {}, "concept"),
                                         person("Alice Smith", "1700000000009"), person("Bob", "1700000000002", {" ALICE "}),
                                         person(" alice ", "1700000000003"), person("Alice", "1700000000003")};
  const EntityCard* found = find_person_by_name(cards, "  alice ");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->entity_id, "entity- alice 1700000000003");  // newest, first of equals
  EXPECT_EQ(find_person_by_name(cards, "  "), nullptr);
  EXPECT_EQ(find_person_by_name({cards[0]}, "alice"), nullptr);

  EXPECT_EQ(merge_person_tags({"a", " a ", ""}, {" b", "a", "b", ""}), (std::vector<std::string>{"a", "a", "b"}));
}

TEST(EntityConfirm, PromotionChoosesAndRemovesTwins) {
  struct Case {
    const char* what;
    std::vector<EntityCandidate> candidates;
    uint32_t canonical_version;
    std::optional<uint32_t> version;
    std::optional<std::string> promoted;  // summary
    uint32_t canonical_after;
    std::vector<std::string> left;  // "version:status"
  };
  const std::vector<Case> cases = {
      {"latest of 3, 4, 5",
       {candidate(3, "pending", "c3"), candidate(4, "rejected", "c4"), candidate(5, "pending", "c5")}, 0,
       std::nullopt, "c5", 5, {"3:pending", "4:rejected"}},
      {"a rejected version promotes nothing",
       {candidate(3, "pending", "c3"), candidate(4, "rejected", "c4"), candidate(5, "pending", "c5")}, 2, 4,
       std::nullopt, 2, {"3:pending", "4:rejected", "5:pending"}},
      {"twins of 6 by version", {candidate(6, "pending", "first"), candidate(6, "pending", "second")}, 0, 6, "first",
       6, {}},
      {"twins of 6 without version", {candidate(6, "pending", "first"), candidate(6, "pending", "second")}, 0,
       std::nullopt, "second", 6, {}},
      {"nothing at version 0", {}, 0, std::nullopt, std::nullopt, 1, {}},
  };
  for (const Case& c : cases) {
    EntityCard card = card_of();
    card.status = "draft";
    card.candidates = c.candidates;
    card.canonical_version = c.canonical_version;
    auto promoted = promote_entity_on_confirm(card, c.version);
    EXPECT_EQ(promoted ? std::optional<std::string>(promoted->summary) : std::nullopt, c.promoted) << c.what;
    EXPECT_EQ(card.canonical_summary, c.promoted.value_or("定义")) << c.what;
    EXPECT_EQ(card.canonical_version, c.canonical_after) << c.what;
    EXPECT_EQ(card.status, "confirmed") << c.what;
    std::vector<std::string> left;
    for (const auto& each : card.candidates) left.push_back(fmt::format("{}:{}", each.version, each.status));
    EXPECT_EQ(left, c.left) << c.what;
  }
}

TEST(MemoryPromotion, IdHashesTheUntrimmedSourceId) {
  const promotion::PromotionInput input{"entity", " a ", "rejected", "owner", "candidate", "user",
                                        "user_discarded_entity_candidate", std::nullopt, 2u};
  auto one = promotion::build_memory_promotion_record_at(input, "1700000000000");
  auto two = promotion::build_memory_promotion_record_at(input, "1700000000000");
  EXPECT_EQ(one.id, two.id);
  EXPECT_EQ(one.source_id, "a");
  EXPECT_TRUE(one.id.starts_with("promotion-1700000000000-"));
  EXPECT_EQ(one.id.size(), std::string("promotion-1700000000000-").size() + 16);
  promotion::PromotionInput trimmed = input;
  trimmed.source_id = "a";
  EXPECT_NE(promotion::build_memory_promotion_record_at(trimmed, "1700000000000").id, one.id);
  promotion::PromotionInput unversioned = input;
  unversioned.candidate_version = std::nullopt;
  EXPECT_NE(promotion::build_memory_promotion_record_at(unversioned, "1700000000000").id, one.id);
  EXPECT_EQ(dump_compact(decode::to_json(one)),
            fmt::format(R"({{"id":"{}","sourceKind":"entity","sourceId":"a","candidateVersion":2,"action":"rejected",)"
                        R"("namespace":"owner","fromTier":"candidate","actor":"user",)"
                        R"("reason":"user_discarded_entity_candidate","createdAt":"1700000000000"}})",
                        one.id));
}

}  // namespace
}  // namespace kyv::memory::entity
