// The card store on a real entity folder: ids, loading with re-homing,
// whole-card writes, the cached list and the texts derived from a card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/managed_state.h"
#include "core/runtime.h"
#include "memory_records/entity_store.h"
#include "memory_records/hooks.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::memory {
namespace {

namespace fs = std::filesystem;

EntityCard make_card(std::string id, std::string updated_at = "1700000000000") {
  EntityCard card;
  card.entity_id = std::move(id);
  card.name = "N";
  card.type = "concept";
  card.status = "draft";
  card.origin = "user_created";
  card.created_at = "1700000000000";
  card.updated_at = std::move(updated_at);
  return card;
}

class EntityStore : public ::testing::Test {
 protected:
  void TearDown() override {
    update_entity_store_hooks([](EntityStoreHooks& h) { h = {}; });
    rt::wait_for_idle_pool(std::chrono::seconds(5));
  }

  fs::path dir() const { return env.app_data() / "memory" / "entities"; }
  void put(const std::string& file, const std::string& text) { testing::write_file(dir() / file, text); }
  std::vector<std::string> listed_ids() {
    auto list = list_entity_cards_shared(app);
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    if (list)
      for (const EntityCard& card : **list) ids.push_back(card.entity_id);
    return ids;
  }

  testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  doc_store::AppHandle app{&shell, &states};
};

TEST(EntityIds, SanitizeKeepsLettersDigitsAndDashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"张三", "entity-张三"},       {"  Open AI ", "entity-Open-AI"}, {"a  b", "entity-a--b"},
      {"A&B", "entity-AB"},          {"a/b", "entity-ab"},             {"entity-x1", "entity-x1"},
      {"Entity-x1", "entity-Entity-x1"}, {"entity-", "entity-entity"},  {"v1.2_x", "entity-v1.2_x"},
      {"Ⅻ²", "entity-Ⅻ²"},          {"a\tb", "entity-a-b"},
  };
  for (const auto& [input, id] : cases) EXPECT_EQ(sanitize_entity_id(input), id) << input;
  for (const std::string input : {"---", "&&!", ""}) {
    const std::string id = sanitize_entity_id(input);
    ASSERT_TRUE(id.starts_with("entity-")) << input;
    EXPECT_EQ(id.size(), 7u + 13u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789", 7), std::string::npos) << id;
  }
}

TEST_F(EntityStore, LoadRehomesOneMisnamedCardAndRefusesTwo) {
  put("misnamed.json", entity_card_to_compact(make_card("entity-张三")));
  auto card = load_entity(app, "entity-张三");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->entity_id, "entity-张三");
  EXPECT_FALSE(fs::exists(dir() / "misnamed.json"));
  EXPECT_TRUE(fs::is_regular_file(dir() / "entity-张三.json"));
  EXPECT_TRUE(load_entity(app, "entity-张三"));

  put("one.json", entity_card_to_compact(make_card("entity-x")));
  put("two.json", entity_card_to_compact(make_card("entity-x")));
  auto conflict = load_entity(app, "entity-x");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "entity 数据冲突: entity-x 对应 2 个文件，拒绝自动覆盖");
  EXPECT_TRUE(fs::exists(dir() / "one.json"));
  EXPECT_TRUE(fs::exists(dir() / "two.json"));

  auto missing = load_entity(app, "entity-nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "entity 源数据不存在: entity-nope（可能未随手工复制带入）");
  // The scan compares the id as passed, not its sanitised form.
  put("three.json", entity_card_to_compact(make_card("entity-a b")));
  EXPECT_FALSE(load_entity(app, "entity-a-b"));
}

TEST_F(EntityStore, LoadReadsWhateverStandsAtTheCardPath) {
  put("entity-bad.json", "{not json");
  put("copy.json", entity_card_to_compact(make_card("entity-bad")));
  auto bad = load_entity(app, "entity-bad");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find(" at line 1 column "), std::string::npos) << bad.error();
  EXPECT_TRUE(fs::exists(dir() / "copy.json"));  // no scan

  fs::create_directories(dir() / "entity-folder.json");
  EXPECT_FALSE(load_entity(app, "entity-folder"));
}

TEST_F(EntityStore, ListingFollowsWritesAndHandEdits) {
  ASSERT_TRUE(write_entity(app, make_card("entity-a", "1700000000001")));
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"entity-a"});
  auto first = list_entity_cards_shared(app);
  auto again = list_entity_cards_shared(app);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());  // a cache hit hands out the same list

  // A write shows at once; a hand-copied card at the next listing.
  ASSERT_TRUE(write_entity(app, make_card("entity-b", "1700000000002")));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"entity-b", "entity-a"}));
  put("entity-c.json", entity_card_to_compact(make_card("entity-c", "999")));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"entity-c", "entity-b", "entity-a"}));

  // A card replaced by hand is read again once its time changes.
  EntityCard renamed = make_card("entity-a", "1700000000001");
  renamed.name = "hand";
  put("entity-a.json", entity_card_to_compact(renamed));
  fs::last_write_time(dir() / "entity-a.json", fs::file_time_type::clock::now() + std::chrono::hours(1));
  auto list = list_entity_cards_shared(app);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)->back().name, "hand");

  // Neither a capital extension, a folder, a broken card nor the writer's
  // temporary counts.
  put("x.JSON", entity_card_to_compact(make_card("entity-x")));
  fs::create_directories(dir() / "y.json");
  put("broken.json", "{");
  put("entity-t.json.tmp", entity_card_to_compact(make_card("entity-t")));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"entity-c", "entity-b", "entity-a"}));

  // A link to a card counts as the card.
  fs::create_symlink(dir() / "entity-b.json", dir() / "link.json");
  EXPECT_EQ(listed_ids().size(), 4u);
}

TEST_F(EntityStore, WriteNeverReplacesAnotherEntitysCard) {
  ASSERT_TRUE(write_entity(app, make_card("entity-AB")));
  const std::string before = testing::read_file(dir() / "entity-AB.json");
  auto clash = write_entity(app, make_card("A&B"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "entity 文件冲突: entity-AB.json 已由实体 entity-AB 占用，拒绝覆盖");
  EXPECT_EQ(testing::read_file(dir() / "entity-AB.json"), before);

  // An unreadable file is replaced.
  put("entity-junk.json", "junk");
  ASSERT_TRUE(write_entity(app, make_card("entity-junk")));
  EXPECT_TRUE(load_entity(app, "entity-junk"));
}

TEST_F(EntityStore, FailedWriteKeepsTheOldCardAndCallsNoHook) {
  std::mutex mu;
  std::vector<std::string> upserted;
  update_entity_store_hooks([&](EntityStoreHooks& h) {
    h.on_entity_upsert = [&](const doc_store::AppHandle&, const EntityCard& card) {
      std::lock_guard lock(mu);
      upserted.push_back(card.entity_id + "@" + card.updated_at);
    };
  });
  ASSERT_TRUE(write_entity(app, make_card("entity-a", "1")));
  ASSERT_TRUE(write_entity(app, make_card("entity-a", "2")));
  ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(5)));
  {
    std::lock_guard lock(mu);
    std::sort(upserted.begin(), upserted.end());
    EXPECT_EQ(upserted, (std::vector<std::string>{"entity-a@1", "entity-a@2"}));
  }
  ASSERT_EQ(listed_ids().size(), 1u);

  fs::create_directories(dir() / "entity-a.json.tmp");
  EXPECT_FALSE(write_entity(app, make_card("entity-a", "3")));
  ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(5)));
  auto card = load_entity(app, "entity-a");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->updated_at, "2");
  std::lock_guard lock(mu);
  EXPECT_EQ(upserted.size(), 2u);
}

TEST_F(EntityStore, CardLockSerialisesOneCardOnly) {
  auto held = lock_entity_card(app, "entity-a");
  std::atomic<bool> other_done = false;
  std::atomic<bool> same_done = false;
  std::thread other([&] {
    auto lock = lock_entity_card(app, "entity-b");
    other_done = true;
  });
  std::thread same([&] {
    auto lock = lock_entity_card(app, "entity-a");
    same_done = true;
  });
  other.join();
  EXPECT_TRUE(other_done);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(same_done);
  held.reset();
  same.join();
  EXPECT_TRUE(same_done);
}

TEST_F(EntityStore, RelativePathOfACardFile) {
  auto file = entity_file(app, "entity-a");
  ASSERT_TRUE(file);
  EXPECT_EQ(entity_rel_path_from_file(app, *file).value_or("?"), "entities/entity-a.json");
  auto outside = entity_rel_path_from_file(app, env.root() / "other" / "x.json");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "prefix not found");
}

TEST(EntityTexts, SearchTextOfConceptAndPerson) {
  EntityCard idea = make_card("entity-c");
  idea.name = "数据库";
  idea.canonical_summary = "存数据";
  EXPECT_EQ(entity_to_search_text(idea), "实体：数据库\n类型：concept\n别名：\n摘要：存数据\n属性：\n\n");

  EntityFact port;
  port.property_key = "server.port";
  port.normalized_value = "22";
  port.status = "current";
  EntityFact host = port;
  host.property_key = "server.host";
  host.normalized_value = "a.example";
  EntityFact old = port;
  old.status = "superseded";
  EntityCard person = make_card("entity-p");
  person.name = "张三";
  person.type = " person ";
  person.aliases = {"老张", "Zhang"};
  person.tags = {"采购", "合同"};
  person.focus = "  下季度预算 ";
  person.facts = {port, old, host};
  person.candidates = {{1, " 候选一 ", {}, "1", "pending", {}}, {2, "驳回", {}, "1", "rejected", {}},
                       {3, "  ", {}, "1", "pending", {}}};
  EXPECT_EQ(entity_to_search_text(person),
            "实体：张三\n类型： person \n别名：老张、Zhang\n摘要：\n候选摘要：\n- 候选一\n属性：\n\n"
            "标签：采购、合同\nFocus：下季度预算\n职责：server.port: 22；server.host: a.example\n");
  person.type = "server";
  EXPECT_NE(entity_to_search_text(person).find("属性：\nserver.port: 22\nserver.host: a.example\n"),
            std::string::npos);
}

TEST(EntityTexts, LatestPendingAndListItems) {
  EntityCard card = make_card("entity-a");
  card.candidates = {{3, "a", {}, "1", "pending", {}}, {5, "b", {}, "1", "pending", {}},
                     {5, "c", {}, "1", "pending", {}}, {9, "d", {}, "1", "rejected", {}},
                     {7, "e", {}, "1", "Pending", {}}};
  ASSERT_TRUE(latest_pending_candidate(card));
  EXPECT_EQ(latest_pending_candidate(card)->summary, "c");
  EXPECT_EQ(to_entity_list_item(card).pending_candidates, 3u);
  card.candidates = {{9, "d", {}, "1", "rejected", {}}};
  EXPECT_FALSE(latest_pending_candidate(card));

  EntityCard alias = make_card("entity-x");
  alias.name = "Xyz";
  alias.aliases = {"Ünïcode", "ABC-Alias"};
  alias.relations = {{"related_to", "entity-y", "abc"}};
  EntityCard summary = make_card("entity-s");
  summary.status = "confirmed";
  summary.canonical_summary = "mentions Abc here";
  EntityCard label_only = make_card("entity-l");
  label_only.relations = {{"related_to", "entity-y", "abc"}};
  const SharedEntityCards cards = std::make_shared<const std::vector<EntityCard>>(
      std::vector<EntityCard>{alias, summary, label_only});
  auto ids = [](const std::vector<EntityListItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.entity_id);
    return out;
  };
  EXPECT_EQ(ids(entity_search_items(cards, std::nullopt, "abc")), (std::vector<std::string>{"entity-x", "entity-s"}));
  EXPECT_EQ(ids(entity_search_items(cards, std::string("confirmed"), "abc")), std::vector<std::string>{"entity-s"});
  EXPECT_EQ(ids(entity_search_items(cards, std::string(""), "ünï")), std::vector<std::string>{"entity-x"});
  EXPECT_EQ(ids(entity_list_items(*cards, std::string("draft"), std::string(""))),
            (std::vector<std::string>{"entity-x", "entity-l"}));
  EXPECT_TRUE(entity_list_items(*cards, std::string(" draft"), std::nullopt).empty());
  EXPECT_TRUE(entity_list_items(*cards, std::nullopt, std::string("Concept")).empty());
}

}  // namespace
}  // namespace kyv::memory
