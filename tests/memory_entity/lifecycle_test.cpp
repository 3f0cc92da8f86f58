// Creation, person upsert, update, confirm, deletion, merge and deprecation,
// through the seven asynchronous commands over the loopback IPC transport.
#include <gtest/gtest.h>

#include <mutex>

#include "../vector_store/fixture.h"
#include "commands/router.h"
#include "core/runtime.h"
#include "doc_store/app_db.h"
#include "memory_entity/commands.h"
#include "memory_entity/entity_lifecycle.h"
#include "memory_entity/hooks.h"
#include "memory_records/entity_store.h"
#include "memory_records/hooks.h"
#include "support/loopback_ipc.h"

namespace kyv::memory::entity {
namespace {

namespace fs = std::filesystem;

EntityCard card(std::string id, std::string name, std::string type = "concept") {
  EntityCard c;
  c.entity_id = std::move(id);
  c.name = std::move(name);
  c.type = std::move(type);
  c.status = "draft";
  c.origin = "user_created";
  c.created_at = "1";
  c.updated_at = "1";
  return c;
}

TEST(EntityNames, ValidateInOrder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {std::string(80, 'a'), std::nullopt},
      {std::string(81, 'a'), "过长"},
      {"a\tb", "含换行/制表符"},
      {std::string(80, 'a') + "\t", "过长"},
      {"Entity-42", "含 entity 标识残片"},
      {"foo entity-bar", "含 entity 标识残片"},
      {"entity", std::nullopt},
      {"实体", "纯指令虚词"},
      {"新建", "纯指令虚词"},
      {"新建项目", std::nullopt},
      {"A(B): c", std::nullopt},
      {"A（B）", "含指令性标点/符号"},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(validate_entity_name(name), reason) << name;
}

class EntityLifecycle : public vector_store::testing::IndexDbTest {
 protected:
  void SetUp() override {
    IndexDbTest::SetUp();
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
    update_entity_store_hooks([this](EntityStoreHooks& h) {
      h.on_entity_tombstone = [this](const doc_store::AppHandle&, const std::string& id, const std::string&) {
        std::lock_guard lock(mu);
        tombstones.push_back(id + (fs::exists(dir() / (id + ".json")) ? ":file-still-there" : ""));
      };
    });
  }
  void TearDown() override {
    loopback.stop();
    update_entity_store_hooks([](EntityStoreHooks& h) { h = {}; });
    update_entity_hooks([](EntityHooks& h) { h = {}; });
    ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(20)));
  }
  fs::path dir() const { return env_.app_data() / "memory" / "entities"; }
  void write(const EntityCard& c) {
    auto r = write_entity(app_, c);
    ASSERT_TRUE(r) << r.error();
  }
  EntityCard load(const std::string& id) {
    auto c = load_entity(app_, id);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : EntityCard{};
  }
  Json value(std::string_view command, const std::string& payload) { return loopback.value(command, payload); }
  Json error_of(std::string_view command, const std::string& payload) {
    const Json answer = loopback.answer(command, payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json());
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mu);
    return tombstones;
  }

  commands::Router router{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback{router, shell_};
  std::mutex mu;
  std::vector<std::string> tombstones;  // guarded by mu
};

TEST_F(EntityLifecycle, CreateIsIdempotentByNameAndNeverTakesAnotherFile) {
  const Json acme = value("entity_create", R"({"name":"  ACME  ","type":" "})");
  EXPECT_EQ(acme["entityId"], "entity-ACME");
  EXPECT_EQ(acme["type"], "concept");
  EXPECT_EQ(acme["status"], "draft");
  EXPECT_EQ(acme["origin"], "user_created");
  EXPECT_EQ(acme["canonicalVersion"], 0);
  const std::string stored = kyv::testing::read_file(dir() / "entity-ACME.json");
  EXPECT_EQ(value("entity_create", R"({"name":"acme","type":"x"})"), acme);
  EXPECT_EQ(kyv::testing::read_file(dir() / "entity-ACME.json"), stored);

  value("entity_create", R"({"name":"ä","type":"concept"})");
  EXPECT_EQ(value("entity_create", R"({"name":"Ä","type":"concept"})")["entityId"], "entity-Ä");

  value("entity_create", R"({"name":"AB","type":"concept"})");
  const std::string ab = kyv::testing::read_file(dir() / "entity-AB.json");
  EXPECT_EQ(value("entity_create", R"({"name":"A&B","type":"concept"})")["entityId"], "entity-AB-2");
  EXPECT_EQ(kyv::testing::read_file(dir() / "entity-AB.json"), ab);

  EXPECT_EQ(error_of("entity_create", R"({"name":"x"})"),
            "invalid args `type` for command `entity_create`: command entity_create missing required key type");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "字";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "字";
  EXPECT_EQ(error_of("entity_create", R"({"name":")" + hundred + R"(","type":""})"),
            "实体名称疑似指令/碎片文本，拒绝创建（过长）：'" + forty +
                "'。请用干净的实体名（如 AFWERX），定义放入 canonical_summary。");
  EXPECT_EQ(error_of("entity_create", R"({"name":" \n ","type":""})"), "实体名称不能为空");
}

TEST_F(EntityLifecycle, PersonUpsert) {
  const Json made = value("person_upsert_by_name", R"({"name":"王五","patch":"{\"persona\":\"负责采购\"}"})");
  EXPECT_EQ(made["status"], "confirmed");
  EXPECT_EQ(made["type"], "person");
  EXPECT_EQ(made["origin"], "person_upsert");
  EXPECT_EQ(made["persona"], "负责采购");

  EntityCard draft = card("entity-赵六", "赵六", "person");
  write(draft);
  const Json upserted = value("person_upsert_by_name", R"({"name":" 赵六 ","patch":{}})");
  EXPECT_EQ(upserted["status"], "confirmed");
  EXPECT_EQ(upserted["createdAt"], "1");
  EXPECT_EQ(upserted["entityId"], "entity-赵六");

  for (const char* patch : {R"("[1]")", "3"})
    EXPECT_EQ(error_of("person_upsert_by_name", fmt::format(R"({{"name":"王五","patch":{}}})", patch)),
              "patch 必须为 object（或可解析为对象的 JSON 字符串）");

  write(card("entity-Alice", "Alice"));
  EXPECT_EQ(value("person_upsert_by_name", R"({"name":"Alice","patch":{}})")["entityId"], "entity-Alice-2");

  update_entity_hooks([](EntityHooks& h) { h.is_valid_person_name = [](std::string_view) { return false; }; });
  EXPECT_EQ(error_of("person_upsert_by_name", R"({"name":"王五","patch":{}})"),
            "人名无效：须为短专名，不能是组织/产品句式或话题卡泄漏");
}

TEST_F(EntityLifecycle, UpdateAndConfirm) {
  EntityCard x = card("entity-x", "X");
  x.canonical_summary = "A store, for data.";
  write(x);
  const Json renamed =
      value("entity_update", R"({"entityId":"entity-x","patch":{"name":"新名","summary":"  a STORE for data"}})");
  EXPECT_EQ(renamed["name"], "新名");
  EXPECT_EQ(renamed["candidates"], Json::array());
  const Json same = value("entity_update", R"({"entityId":"entity-x","patch":{"summary":"a store for data"}})");
  EXPECT_EQ(same["updatedAt"], renamed["updatedAt"]);
  EXPECT_EQ(error_of("entity_update", R"({"entityId":"entity-x","patch":[1]})"),
            "patch 必须为 object（或可解析为对象的 JSON 字符串）");

  write(card("entity-p", "P", "person"));
  EXPECT_EQ(value("entity_update", R"({"entityId":"entity-p","patch":{"focus":"f"}})")["status"], "confirmed");

  EntityCard c = card("entity-c", "C");
  c.candidates = {{3, "v3", {}, "1", "pending", {}}, {5, "v5", {}, "1", "pending", {}}};
  write(c);
  const Json confirmed = value("entity_confirm", R"({"entityId":"entity-c"})");
  EXPECT_EQ(confirmed["canonicalSummary"], "v5");
  EXPECT_EQ(confirmed["status"], "confirmed");
  EXPECT_EQ(error_of("entity_confirm", R"({"entityId":"entity-c","candidateVersion":-1})"),
            "invalid args `candidateVersion` for command `entity_confirm`: invalid value: integer `-1`, expected u32");
}

TEST_F(EntityLifecycle, DeleteRemovesRowsFileAndLinks) {
  write(card("entity-gone", "Gone"));
  EntityCard related = card("entity-r", "R");
  related.relations = {{"related_to", "entity-gone", ""}, {"part_of", "entity-other", ""}};
  EntityCard successor = card("entity-s", "S");
  successor.successor_id = "entity-gone";
  EntityCard untouched = card("entity-u", "U");
  for (const auto& c : {related, successor, untouched}) write(c);
  exec("INSERT INTO chunks (source_id, path, text) VALUES ('__entity__', 'entities/entity-gone.json', 't')");
  const std::string untouched_bytes = kyv::testing::read_file(dir() / "entity-u.json");

  EXPECT_EQ(error_of("entity_delete", R"({"entityId":"entity-nope"})"),
            "entity 源数据不存在: entity-nope（可能未随手工复制带入）");
  doc_store::DB_IMPORT_HOLD = true;
  EXPECT_EQ(error_of("entity_delete", R"({"entityId":"entity-gone"})"), "数据库正用于导入，请稍候");
  doc_store::DB_IMPORT_HOLD = false;
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(fs::exists(dir() / "entity-gone.json"));

  EXPECT_TRUE(value("entity_delete", R"({"entityId":"entity-gone"})").is_null());
  EXPECT_FALSE(fs::exists(dir() / "entity-gone.json"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'entities/entity-gone.json'"), 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{"entity-gone"});
  EXPECT_EQ(load("entity-r").relations.size(), 1u);
  EXPECT_NE(load("entity-r").updated_at, "1");
  EXPECT_FALSE(load("entity-s").successor_id);
  EXPECT_EQ(kyv::testing::read_file(dir() / "entity-u.json"), untouched_bytes);
}

TEST_F(EntityLifecycle, MergeAndDeprecate) {
  EXPECT_EQ(error_of("entity_merge", R"({"sourceId":"entity-nope","targetId":"entity-nope"})"), "不能合并同一实体");
  EntityCard deprecated = card("entity-dep", "Dep");
  deprecated.status = "deprecated";
  EntityCard succeeded = card("entity-succ", "Succ");
  succeeded.successor_id = "";
  EntityCard target = card("entity-t", "T");
  target.canonical_summary = "目标定义";
  target.attributes["k"] = "target";
  EntityCard source = card("entity-src", "X");
  source.aliases = {"X", "Y"};
  source.attributes = {{"k", "source"}, {"only", 1}};
  source.relations = {{"related_to", "entity-t", ""}, {"part_of", "entity-z", "l"}};
  source.canonical_summary = "源定义";
  for (const auto& c : {deprecated, succeeded, target, source}) write(c);

  EXPECT_EQ(error_of("entity_merge", R"({"sourceId":"entity-dep","targetId":"entity-t"})"),
            "源实体已废弃，无法再次合并");
  EXPECT_EQ(error_of("entity_merge", R"({"sourceId":"entity-succ","targetId":"entity-t"})"),
            "源实体已废弃，无法再次合并");
  EXPECT_EQ(error_of("entity_merge", R"({"sourceId":"entity-src","targetId":"entity-dep"})"),
            "目标实体已废弃，不能作为合并目标");

  exec("INSERT INTO chunks (source_id, path, text) VALUES ('__entity__', 'entities/entity-src.json', 't')");
  const Json merged = value("entity_merge", R"({"sourceId":"entity-src","targetId":"entity-t"})");
  EXPECT_EQ(merged["aliases"], Json::parse(R"(["X","Y"])"));
  EXPECT_EQ(merged["attributes"], Json::parse(R"({"k":"target","only":1})"));
  EXPECT_EQ(merged["relations"], Json::parse(R"([{"type":"part_of","to":"entity-z","label":"l"}])"));
  ASSERT_EQ(merged["candidates"].size(), 1u);
  EXPECT_EQ(merged["candidates"][0]["summary"], "【X】\n源定义\n\n---\n\n【T · 保留方现有定义】\n目标定义");
  EXPECT_EQ(merged["candidates"][0]["similarTo"][0]["reason"], "entity_merge from entity-src");
  EXPECT_EQ(merged["candidates"][0]["sourceDocs"], Json::parse(R"(["entity_merge"])"));
  EXPECT_FALSE(fs::exists(dir() / "entity-src.json"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'entities/entity-src.json'"), 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{"entity-src"});

  // A stacked text that repeats the target's pending candidate adds nothing.
  EntityCard again = card("entity-again", "X");
  again.canonical_summary = "源定义";
  write(again);
  EXPECT_EQ(value("entity_merge", R"({"sourceId":"entity-again","targetId":"entity-t"})")["candidates"].size(), 1u);

  EXPECT_EQ(value("entity_deprecate", R"({"entityId":"entity-t","successorId":"entity-t"})")["successorId"],
            "entity-t");
  const Json plain = value("entity_deprecate", R"({"entityId":"entity-t"})");
  EXPECT_EQ(plain["status"], "deprecated");
  EXPECT_FALSE(plain.contains("successorId"));
}

}  // namespace
}  // namespace kyv::memory::entity
