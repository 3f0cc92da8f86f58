// The listing, relation and candidate commands as the front end reaches
// them: over the loopback IPC transport, on cards in a real entity folder.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/router.h"
#include "core/runtime.h"
#include "memory_entity/commands.h"
#include "memory_records/entity_store.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::memory::entity {
namespace {

namespace fs = std::filesystem;

EntityCard card(std::string id, std::string type, std::string updated_at) {
  EntityCard c;
  c.entity_id = std::move(id);
  c.name = c.entity_id.substr(7);
  c.type = std::move(type);
  c.status = "draft";
  c.origin = "user_created";
  c.created_at = "1";
  c.updated_at = std::move(updated_at);
  return c;
}

std::vector<std::string> ids(const Json& items) {
  std::vector<std::string> out;
  for (const Json& item : items) out.push_back(item["entityId"]);
  return out;
}

class EntityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    loopback.stop();
    ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(20)));  // scheduled indexings borrow the shell
  }
  void write(const EntityCard& c) {
    auto r = write_entity(app, c);
    ASSERT_TRUE(r) << r.error();
  }
  EntityCard load(const std::string& id) {
    auto c = load_entity(app, id);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : EntityCard{};
  }
  Json error_of(std::string_view command, const std::string& payload) {
    const Json answer = loopback.answer(command, payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json());
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  doc_store::AppHandle app{&shell, &states};
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(EntityCommands, ListAndSearch) {
  EntityCard alias = card("entity-alias", "concept", "1700000000003");
  alias.aliases = {"xabcx"};
  EntityCard summary = card("entity-summary", "person", "1700000000002");
  summary.canonical_summary = "some Abc text";
  summary.status = "confirmed";
  EntityCard label = card("entity-label", "person", "1700000000001");
  label.relations = {{"related_to", "entity-alias", "abc"}};
  for (const auto& c : {label, summary, alias}) write(c);

  EXPECT_EQ(ids(loopback.value("entity_list", R"({"status":""})")),
            (std::vector<std::string>{"entity-alias", "entity-summary", "entity-label"}));
  EXPECT_EQ(loopback.value("entity_list", R"({"type":"Person"})"), Json::array());
  EXPECT_EQ(loopback.value("entity_list", R"({"status":" draft"})"), Json::array());
  EXPECT_EQ(ids(loopback.value("entity_list", R"({"type":"person"})")),
            (std::vector<std::string>{"entity-summary", "entity-label"}));
  EXPECT_EQ(ids(loopback.value("entity_search", R"({"query":"  ABC "})")),
            (std::vector<std::string>{"entity-alias", "entity-summary"}));
  EXPECT_EQ(ids(loopback.value("entity_search", R"({"query":"abc","status":"confirmed"})")),
            std::vector<std::string>{"entity-summary"});
  EXPECT_EQ(loopback.value("entity_search", R"({"query":"  ","status":"draft"})"),
            loopback.value("entity_list", R"({"status":"draft"})"));
  const Json item = loopback.value("entity_list", "{}")[0];
  std::vector<std::string> keys;
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entityId", "name", "status", "type", "canonicalVersion", "updatedAt",
                                            "pendingCandidates"}));
}

TEST_F(EntityCommands, RelateAndUnrelate) {
  write(card("entity-a", "concept", "1"));
  write(card("entity-b", "concept", "1"));
  EXPECT_TRUE(loopback.value("entity_relate", R"({"from":"entity-a","type":" part_of ","to":"entity-b"})").is_null());
  EXPECT_TRUE(loopback.value("entity_relate", R"({"from":"entity-a","type":"contains","to":"entity-b","label":"x"})")
                  .is_null());
  EXPECT_TRUE(loopback.value("entity_relate", R"({"from":"entity-a","type":"related_to","to":"entity-b","label":"y"})")
                  .is_null());
  EntityCard a = load("entity-a");
  ASSERT_EQ(a.relations.size(), 2u);
  EXPECT_EQ(a.relations[0].type, "part_of");
  EXPECT_EQ(a.relations[1].type, "related_to");
  EXPECT_EQ(a.relations[1].label, "y");

  EXPECT_TRUE(loopback.value("entity_relate", R"({"from":"entity-a","type":"same_as","to":"entity-b"})").is_null());
  EXPECT_EQ(load("entity-b").relations.size(), 1u);
  loopback.value("entity_unrelate", R"({"from":"entity-a","type":"Same_As","to":"entity-b"})");
  EXPECT_EQ(load("entity-a").relations.size(), 3u);
  loopback.value("entity_unrelate", R"({"from":"entity-a","type":" same_as ","to":"entity-b"})");
  EXPECT_EQ(load("entity-a").relations.size(), 2u);
  EXPECT_TRUE(load("entity-b").relations.empty());

  const std::string before = kyv::testing::read_file(env.app_data() / "memory/entities/entity-a.json");
  EXPECT_EQ(error_of("entity_relate", R"({"from":"entity-a","type":"part_of","to":"entity-nope"})"),
            "entity 源数据不存在: entity-nope（可能未随手工复制带入）");
  EXPECT_EQ(error_of("entity_relate", R"({"from":"entity-a","type":"  ","to":"entity-b"})"), "关系类型不能为空");
  EXPECT_EQ(kyv::testing::read_file(env.app_data() / "memory/entities/entity-a.json"), before);
}

TEST_F(EntityCommands, PendingListAndDiscard) {
  EntityCard a = card("entity-a", "concept", "2");
  a.candidates = {{1, "a1", {}, "1700000000005", "pending", {}},
                  {2, "a2", {}, "1700000000003", "pending", {}},
                  {3, "a3", {}, "1700000000009", "rejected", {}}};
  EntityCard b = card("entity-b", "concept", "1");
  b.candidates = {{1, "b1", {}, "1700000000005", "pending", {}}};
  write(a);
  write(b);

  auto versions = [](const Json& items) {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(fmt::format("{}:{}", item["entityId"].get<std::string>(),
                                                              item["candidateVersion"].get<uint32_t>()));
    return out;
  };
  EXPECT_EQ(versions(loopback.value("entity_pending_list", R"({"entityIds":[" entity-a","entity-a","","entity-nope"]})")),
            (std::vector<std::string>{"entity-a:1", "entity-a:2"}));
  EXPECT_EQ(loopback.value("entity_pending_list", R"({"entityIds":[]})"), Json::array());
  EXPECT_EQ(versions(loopback.value("entity_pending_list", "{}")),
            (std::vector<std::string>{"entity-a:1", "entity-b:1", "entity-a:2"}));

  const std::string before = kyv::testing::read_file(env.app_data() / "memory/entities/entity-a.json");
  EXPECT_EQ(error_of("entity_candidate_discard", R"({"entityId":"entity-a","candidateVersion":"2"})"),
            "invalid args `candidateVersion` for command `entity_candidate_discard`: invalid type: string \"2\", "
            "expected u32");
  EXPECT_EQ(kyv::testing::read_file(env.app_data() / "memory/entities/entity-a.json"), before);

  const Json first = loopback.value("entity_candidate_discard", R"({"entityId":"entity-a","candidateVersion":2})");
  EXPECT_EQ(first["candidates"][1]["status"], "rejected");
  const Json second = loopback.value("entity_candidate_discard", R"({"entityId":"entity-a","candidateVersion":2})");
  EXPECT_GE(second["updatedAt"].get<std::string>(), first["updatedAt"].get<std::string>());
  EXPECT_EQ(second["candidates"], first["candidates"]);

  std::ifstream ledger(env.app_data() / "memory" / "promotion_ledger.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(ledger, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  const Json record = Json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sourceKind", "sourceId", "candidateVersion", "action", "namespace",
                                            "fromTier", "actor", "reason", "createdAt"}));
  EXPECT_EQ(record["action"], "rejected");
  EXPECT_EQ(record["reason"], "user_discarded_entity_candidate");
}

}  // namespace
}  // namespace kyv::memory::entity
