// entity_reindex_all and memory_concept_candidates_recent as the front end
// reaches them: over the loopback IPC transport, with the progress events on
// the event stream.
#include <gtest/gtest.h>

#include "../vector_store/model_fixture.h"
#include "commands/router.h"
#include "core/runtime.h"
#include "memory_entity/commands.h"
#include "memory_records/entity_store.h"
#include "support/ipc_events.h"
#include "support/loopback_ipc.h"

namespace kyv::memory::entity {
namespace {

using kyv::testing::IpcEventStream;

EntityCard card(std::string id, std::string name, std::string updated_at) {
  EntityCard c;
  c.entity_id = std::move(id);
  c.name = std::move(name);
  c.type = "concept";
  c.status = "draft";
  c.origin = "user_created";
  c.created_at = "1";
  c.updated_at = std::move(updated_at);
  return c;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class EntityCommandsOverLoopback : public vector_store::testing::ModelIndexDbTest {
 protected:
  void SetUp() override {
    ModelIndexDbTest::SetUp();
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    loopback.stop();
    server_.set_handler(nullptr);
    ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(20)));
  }
  void write(const EntityCard& c) {
    auto r = write_entity(app_, c);
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<Json> progress(IpcEventStream& stream, size_t expected) {
    EXPECT_TRUE(stream.wait_until([&](const auto& events) {
      size_t n = 0;
      for (const auto& e : events) n += e.name == "memory-progress";
      return n >= expected;
    }));
    std::vector<Json> out;
    for (auto& e : stream.named("memory-progress")) out.push_back(e.payload);
    return out;
  }

  commands::Router router{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback{router, shell_};
};

TEST_F(EntityCommandsOverLoopback, ReindexAllCountsPrunesAndReports) {
  write(card("entity-a", "Alpha", "1700000000003"));
  write(card("entity-b", "Beta", "1700000000002"));
  write(card("entity-c", "Gamma", "1700000000001"));
  exec("INSERT INTO chunks (source_id, path, text) VALUES ('__entity__', 'entities/entity-gone.json', 'old')");
  server_.set_handler([](const kyv::testing::FakeRequest& request) -> std::optional<kyv::testing::FakeReply> {
    if (request.route() != kyv::testing::kEmbeddingsRoute || request.body.find("Beta") == std::string::npos)
      return std::nullopt;
    kyv::testing::FakeReply reply;
    reply.status = 400;
    reply.headers = {{"content-type", "application/json"}};
    reply.body = R"({"error":{"message":"refused"}})";
    return reply;
  });

  IpcEventStream stream(loopback.port(), std::string(kyv::testing::kIpcToken));
  const Json summary = loopback.value("entity_reindex_all", "{}");
  EXPECT_EQ(summary, Json::parse(R"({"total":3,"indexed":2,"failed":1,"prunedOrphans":1})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'entities/entity-gone.json'"), 0);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT path) FROM chunks WHERE source_id = '__entity__'"), 2);

  const auto events = progress(stream, 5);
  ASSERT_EQ(events.size(), 5u);
  for (const Json& e : events)
    EXPECT_EQ(keys(e), (std::vector<std::string>{"task", "phase", "current", "total", "item", "message"}));
  EXPECT_EQ(events[0], Json::parse(R"({"task":"entity_reindex_all","phase":"start","current":0,"total":3,)"
                                   R"("item":null,"message":"准备重建 3 个实体卡片向量索引。"})"));
  const std::vector<std::string> ids = {"entity-a", "entity-b", "entity-c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i + 1]["phase"], "running");
    EXPECT_EQ(events[i + 1]["current"], i + 1);
    EXPECT_EQ(events[i + 1]["item"], ids[i]);
    EXPECT_TRUE(events[i + 1]["message"].is_null());
  }
  EXPECT_EQ(events[4], Json::parse(R"({"task":"entity_reindex_all","phase":"done","current":3,"total":3,"item":null,)"
                                   R"("message":"实体向量重建完成：成功 2 / 总计 3（失败 1，清理孤儿路径 1）。"})"));
}

TEST_F(EntityCommandsOverLoopback, ReindexWithoutCardsSendsTwoEvents) {
  IpcEventStream stream(loopback.port(), std::string(kyv::testing::kIpcToken));
  EXPECT_EQ(loopback.value("entity_reindex_all", "{}"),
            Json::parse(R"({"total":0,"indexed":0,"failed":0,"prunedOrphans":0})"));
  const auto events = progress(stream, 2);
  ASSERT_EQ(events.size(), 2u);
  for (const Json& e : events) {
    EXPECT_EQ(e["message"], "没有可重建的实体卡片。");
    EXPECT_EQ(e["current"], 0);
    EXPECT_EQ(e["total"], 0);
  }
  EXPECT_EQ(events[0]["phase"], "start");
  EXPECT_EQ(events[1]["phase"], "done");
}

TEST_F(EntityCommandsOverLoopback, RecentConceptCandidatesNewestFirst) {
  for (int c = 0; c < 30; ++c) {
    EntityCard concept_card = card(fmt::format("entity-c{}", c), "C", "1");
    if (c == 0) concept_card.type = " concept ";
    for (int v = 0; v < 10; ++v)
      concept_card.candidates.push_back(
          {static_cast<uint32_t>(v + 1), "s", {"t"}, fmt::format("17000000{:05}", c * 10 + v), "pending", {}});
    concept_card.candidates.push_back({99, "r", {}, "9999999999999", "rejected", {}});
    write(concept_card);
  }
  EntityCard person = card("entity-p", "P", "1");
  person.type = "person";
  person.candidates.push_back({1, "s", {}, "9999999999999", "pending", {}});
  write(person);

  const Json capped = loopback.value("memory_concept_candidates_recent", R"({"limit":500})");
  EXPECT_EQ(capped.size(), 200u);
  const Json defaulted = loopback.value("memory_concept_candidates_recent", R"({"limit":null})");
  ASSERT_EQ(defaulted.size(), 20u);
  EXPECT_EQ(defaulted[0]["generatedAt"], "1700000000299");
  EXPECT_EQ(defaulted[0]["entityId"], "entity-c29");
  EXPECT_EQ(defaulted[19]["generatedAt"], "1700000000280");
  EXPECT_EQ(keys(defaulted[0]), (std::vector<std::string>{"entityId", "name", "candidateVersion", "candidateSummary",
                                                          "sourceDocs", "generatedAt", "canonicalVersion",
                                                          "entityStatus", "similarTo"}));
  EXPECT_EQ(loopback.value("memory_concept_candidates_recent", R"({"limit":0})"), Json::array());
  const Json refused = loopback.answer("memory_concept_candidates_recent", R"({"limit":-1})");
  EXPECT_EQ(refused["error"], "invalid args `limit` for command `memory_concept_candidates_recent`: invalid value: "
                              "integer `-1`, expected u32");
}

}  // namespace
}  // namespace kyv::memory::entity
