// The card's JSON forms: what a card file may hold, what is refused and with
// which text, and how cards are written back.
#include <gtest/gtest.h>

#include <string>

#include "memory_records/entity_card.h"

namespace kyv::memory {
namespace {

// The eight keys a card file cannot do without, around an extra member.
std::string card_text(const std::string& extra = "") {
  std::string text =
      R"({"entityId":"entity-a","name":"A","type":"concept","status":"draft","origin":"user_created",)"
      R"("canonicalVersion":0,"createdAt":"1","updatedAt":"2")";
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

const std::string kFact =
    R"({"id":"f1","propertyKey":"server.port","value":22,"normalizedValue":"22","status":"current",)"
    R"("version":1,"sourceKind":"manual","sourceId":"s","confidence":1,"actor":"manual",)"
    R"("observedAt":"1","createdAt":"1","updatedAt":"1"})";

std::string without(std::string text, const std::string& member) {
  const auto at = text.find(member);
  if (at != std::string::npos) text.erase(at, member.size());
  return text;
}

TEST(EntityCardCodec, RefusesWithTheReadersTexts) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::string two_missing = R"({"entityId":"entity-a","origin":"x","canonicalVersion":0,"updatedAt":"2"})";
  const std::vector<Case> cases = {
      {"first missing key in declaration order", two_missing, "missing field `name` at line 1 column 73"},
      {"missing createdAt", without(card_text(), R"("createdAt":"1",)"), "missing field `createdAt`"},
      {"repeated key, equal values", card_text(R"("status":"draft")"), "duplicate field `status`"},
      {"null for a defaulted key", card_text(R"("tags":null)"), "invalid type: null, expected a sequence"},
      {"null summary", card_text(R"("canonicalSummary":null)"), "invalid type: null, expected a string"},
      {"negative version", without(card_text(R"("canonicalVersion":-1)"), R"("canonicalVersion":0,)"),
       "invalid value: integer `-1`, expected u32"},
      {"version above 32 bits", without(card_text(R"("canonicalVersion":4294967296)"), R"("canonicalVersion":0,)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"version with a fraction", without(card_text(R"("canonicalVersion":2.0)"), R"("canonicalVersion":0,)"),
       "invalid type: floating point `2.0`, expected u32"},
      {"card given as an array", R"(["entity-a","A",[],"concept","draft","x","",0,[],{},[],[],[],null,[],"","","","1","2"])",
       "invalid type: sequence, expected struct EntityCard"},
      {"relation given as an array", card_text(R"("relations":[["part_of","entity-b",""]])"),
       "invalid type: sequence, expected struct EntityRelation"},
      {"fact without confidence", card_text(R"("facts":[)" + without(kFact, R"("confidence":1,)") + "]"),
       "missing field `confidence`"},
      {"fact repeating a key", card_text(R"("facts":[)" + without(kFact, "}") + R"(,"actor":"x"}])"),
       "duplicate field `actor`"},
      {"candidate without summary",
       card_text(R"("candidates":[{"version":1,"generatedAt":"1","status":"pending"}])"),
       "missing field `summary`"},
      {"similar ref without detectedAt",
       card_text(R"("candidates":[{"version":1,"summary":"s","generatedAt":"1","status":"pending",)"
                 R"("similarTo":[{"entityId":"e","name":"n","score":1,"relation":"new"}]}])"),
       "missing field `detectedAt`"},
      {"text after the value", card_text() + " x", "syntax error"},
  };
  for (const Case& c : cases) {
    auto card = entity_card_from_text(c.text);
    ASSERT_FALSE(card) << c.what;
    EXPECT_NE(card.error().find(c.error), std::string::npos) << c.what << ": " << card.error();
    EXPECT_NE(card.error().find(" at line "), std::string::npos) << c.what << ": " << card.error();
    EXPECT_TRUE(card.error().find(" column ") != std::string::npos) << c.what;
  }
  // The value reader has the same rules without the position.
  auto from_value = entity_card_from_value(Json::parse(without(card_text(), R"("createdAt":"1",)")));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error(), "missing field `createdAt`");
  auto array_value = entity_card_from_value(Json::array({"entity-a"}));
  ASSERT_FALSE(array_value);
  EXPECT_EQ(array_value.error(), "invalid type: sequence, expected struct EntityCard");
}

TEST(EntityCardCodec, PositionCountsLinesAndColumns) {
  auto card = entity_card_from_text("{\n  \"entityId\": \"entity-a\"\n}\n");
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error(), "missing field `name` at line 3 column 1");
}

TEST(EntityCardCodec, MinimalCardWritesEveryKeyButSuccessor) {
  auto card = entity_card_from_text(card_text(R"("successorId":null,"unknown":{"x":[1]})"));
  ASSERT_TRUE(card) << card.error();
  EXPECT_FALSE(card->successor_id);
  EXPECT_EQ(entity_card_to_compact(*card),
            R"({"entityId":"entity-a","name":"A","aliases":[],"type":"concept","status":"draft",)"
            R"("origin":"user_created","canonicalSummary":"","canonicalVersion":0,"candidates":[],"attributes":{},)"
            R"("facts":[],"relations":[],"sourceRefs":[],"tags":[],"persona":"","focus":"","style":"",)"
            R"("createdAt":"1","updatedAt":"2"})");
  auto largest = entity_card_from_text(
      without(card_text(R"("canonicalVersion":4294967295)"), R"("canonicalVersion":0,)"));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->canonical_version, 4294967295u);
}

TEST(EntityCardCodec, WritesValuesInTheirStoredForms) {
  const std::string fact = R"({"id":"f1","propertyKey":"k","value":null,"normalizedValue":"v","status":"current",)"
                           R"("version":1,"supersedes":null,"supersededBy":"","sourceKind":"manual","sourceId":"s",)"
                           R"("confidence":0.8,"actor":"manual","observedAt":"1","createdAt":"1","updatedAt":"1"})";
  const std::string good = card_text(
      R"("canonicalSummary":"第一行\n二/三\u001f","successorId":"","attributes":{"b":null,"a":{"z":1,"y":[true]}},)"
      R"("candidates":[{"version":2,"summary":"s","generatedAt":"3","status":"pending",)"
      R"("similarTo":[{"entityId":"e","name":"n","score":1,"relation":"merge","detectedAt":"4"}]}],)"
      R"("relations":[{"type":"part_of","to":"entity-b"}],"sourceRefs":[{"docId":"lib:a.md","indexedAt":"5"}],)"
      R"("facts":[)" + fact + "]");
  auto card = entity_card_from_text(good);
  ASSERT_TRUE(card) << card.error();
  const std::string compact = entity_card_to_compact(*card);
  EXPECT_NE(compact.find(R"("canonicalSummary":"第一行\n二/三\u001f")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("attributes":{"a":{"z":1,"y":[true]},"b":null})"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("score":1.0,"relation":"merge","reason":"","detectedAt":"4")"), std::string::npos);
  EXPECT_NE(compact.find(R"("relations":[{"type":"part_of","to":"entity-b","label":""}])"), std::string::npos);
  EXPECT_NE(compact.find(R"("sourceRefs":[{"docId":"lib:a.md","excerpt":"","indexedAt":"5"}])"), std::string::npos);
  EXPECT_NE(compact.find(R"("sourceDocs":[],"generatedAt":"3")"), std::string::npos);
  // A present empty successor is written; a null supersedes is absent, an
  // empty supersededBy present; a null fact value is a value.
  EXPECT_NE(compact.find(R"("sourceRefs":[{"docId":"lib:a.md","excerpt":"","indexedAt":"5"}],"successorId":"")"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("value":null,"normalizedValue":"v","status":"current","version":1,"supersededBy":"",)"
                         R"("sourceKind":"manual","sourceId":"s","evidenceExcerpt":"","confidence":0.8,)"),
            std::string::npos)
      << compact;
  EXPECT_EQ(compact.find('\n'), std::string::npos);

  // The indented form reads as the compact one, and the value form sorts keys.
  const std::string indented = entity_card_to_indented(*card);
  EXPECT_NE(indented.find("\n  \"name\": \"A\",\n"), std::string::npos) << indented;
  auto again = entity_card_from_text(indented);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(entity_card_to_compact(*again), compact);
  EXPECT_EQ(entity_card_to_value(*card).begin().key(), "aliases");
  auto from_value = entity_card_from_value(Json(entity_card_to_value(*card)));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(entity_card_to_value(*from_value), entity_card_to_value(*card));
}

TEST(EntityCardCodec, ResultRecordsWriteEveryKeyInOrder) {
  MemoryConceptCandidateItem item;
  item.entity_id = "entity-a";
  item.similar_to.push_back({"e", "n", 0.62f, "related", "", "1"});
  EXPECT_EQ(dump_compact(to_json(item)),
            R"({"entityId":"entity-a","name":"","candidateVersion":0,"candidateSummary":"","sourceDocs":[],)"
            R"("generatedAt":"","canonicalVersion":0,"entityStatus":"","similarTo":[{"entityId":"e","name":"n",)"
            R"("score":0.62,"relation":"related","reason":"","detectedAt":"1"}]})");
  EXPECT_EQ(dump_compact(to_json(EntityPendingItem{"entity-a", "A", 3, "s", "9"})),
            R"({"entityId":"entity-a","name":"A","candidateVersion":3,"candidateSummary":"s","generatedAt":"9"})");
}

}  // namespace
}  // namespace kyv::memory
