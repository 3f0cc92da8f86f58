// entity_get as the front end reaches it: through the loopback IPC transport.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/router.h"
#include "memory_entity/commands.h"
#include "memory_records/entity_store.h"
#include "platform/headless_shell.h"
#include "support/router_loopback.h"

namespace kyv::memory::entity {
namespace {

namespace fs = std::filesystem;

class EntityGetOverLoopback : public kyv::testing::RouterOverLoopback {
 protected:
  void SetUp() override {
    register_commands(router);
    start_loopback();
  }

  fs::path dir() const { return env.app_data() / "memory" / "entities"; }
  Json error_of(const std::string& payload) {
    const Json answer = loopback.answer("entity_get", payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json());
  }
};

TEST_F(EntityGetOverLoopback, AnswersTheCardAndMovesAMisnamedFile) {
  const std::string stored =
      R"({"entityId":"entity-张三","name":"张三","type":"person","status":"draft","origin":"person_upsert",)"
      R"("canonicalVersion":0,"successorId":null,"createdAt":"1","updatedAt":"2"})";
  kyv::testing::write_file(dir() / "misnamed.json", stored);

  const Json card = loopback.value("entity_get", R"({"entityId":"entity-张三"})");
  std::vector<std::string> keys;
  for (auto it = card.begin(); it != card.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entityId", "name", "aliases", "type", "status", "origin",
                                            "canonicalSummary", "canonicalVersion", "candidates", "attributes",
                                            "facts", "relations", "sourceRefs", "tags", "persona", "focus", "style",
                                            "createdAt", "updatedAt"}));
  EXPECT_EQ(card["name"], "张三");
  EXPECT_TRUE(fs::is_regular_file(dir() / "entity-张三.json"));
  EXPECT_FALSE(fs::exists(dir() / "misnamed.json"));
}

TEST_F(EntityGetOverLoopback, RefusesConflictsUnknownIdsAndBadArguments) {
  const std::string stored =
      R"({"entityId":"entity-x","name":"x","type":"concept","status":"draft","origin":"user_created",)"
      R"("canonicalVersion":0,"createdAt":"1","updatedAt":"2"})";
  kyv::testing::write_file(dir() / "a.json", stored);
  kyv::testing::write_file(dir() / "b.json", stored);
  EXPECT_EQ(error_of(R"({"entityId":"entity-x"})"), "entity 数据冲突: entity-x 对应 2 个文件，拒绝自动覆盖");
  EXPECT_TRUE(fs::exists(dir() / "a.json"));
  EXPECT_TRUE(fs::exists(dir() / "b.json"));
  EXPECT_EQ(error_of(R"({"entityId":"entity-nope"})"), "entity 源数据不存在: entity-nope（可能未随手工复制带入）");
  EXPECT_EQ(error_of(R"({"entityId":5})"),
            "invalid args `entityId` for command `entity_get`: invalid type: integer `5`, expected a string");
  // An id that names a path outside the folder stays a file name inside it.
  EXPECT_EQ(error_of(R"({"entityId":"../../etc/passwd"})"),
            "entity 源数据不存在: ../../etc/passwd（可能未随手工复制带入）");
}

}  // namespace
}  // namespace kyv::memory::entity
