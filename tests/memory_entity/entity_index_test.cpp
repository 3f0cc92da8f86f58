// Entity cards as "__entity__" chunk rows, against a real app database and a
// fake embedding server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../vector_store/model_fixture.h"
#include "core/runtime.h"
#include "md_embed_chunk/md_embed_chunk.h"
#include "memory_entity/entity_index.h"
#include "memory_records/entity_store.h"

namespace kyv::memory {
namespace {

namespace fs = std::filesystem;
using kyv::testing::FakeModelServer;
using kyv::testing::kEmbeddingsRoute;

constexpr const char* kPath = "entities/entity-a.json";

std::vector<std::string> chunks_of(const EntityCard& card) {
  return md_embed_chunk::chunk_markdown_for_embed(entity_to_search_text(card), 500, 50);
}

EntityCard card_a(std::string updated_at = "1700000000000", std::string summary = "第一版定义") {
  EntityCard card;
  card.entity_id = "entity-a";
  card.name = "A";
  card.type = "concept";
  card.status = "draft";
  card.origin = "user_created";
  card.canonical_summary = std::move(summary);
  card.created_at = "1700000000000";
  card.updated_at = std::move(updated_at);
  return card;
}

// Holds every embedding request until released.
class EmbeddingGate {
 public:
  explicit EmbeddingGate(FakeModelServer& server) {
    server.set_handler([this](const kyv::testing::FakeRequest& request) -> std::optional<kyv::testing::FakeReply> {
      if (request.route() != kEmbeddingsRoute) return std::nullopt;
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      return std::nullopt;
    });
  }
  void wait_for_request() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;    // guarded by mu_
  bool open_ = false;  // guarded by mu_
};

class EntityIndexing : public vector_store::testing::ModelIndexDbTest {
 protected:
  void TearDown() override {
    server_.set_handler(nullptr);
    ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(20)));
  }
  void write(const EntityCard& card) {
    auto r = write_entity(app_, card);
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& row : rows("__entity__", kPath)) out.push_back(row.text);
    return out;
  }
  // Indexes the card on another thread while the embedding answer is held,
  // running `meanwhile` before the answer is let through.
  Result<void> index_while_held(const EntityCard& card, const std::function<void()>& meanwhile) {
    EmbeddingGate gate(server_);
    Result<void> result = ok();
    std::thread worker([&] { result = index_entity_card(app_, card); });
    gate.wait_for_request();
    meanwhile();
    gate.open();
    worker.join();
    server_.set_handler(nullptr);
    return result;
  }
};

TEST_F(EntityIndexing, StoresTheSearchTextWithItsVectors) {
  const EntityCard card = card_a();
  write(card);
  ASSERT_TRUE(index_entity_card(app_, card));
  const auto stored = rows("__entity__", kPath);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, chunks_of(card)[0]);
  const auto vector = FakeModelServer::embedding_for(stored[0].text, 8);
  std::string expected(vector.size() * 4, '\0');
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &vector[i], 4);
    for (int b = 0; b < 4; ++b) expected[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  EXPECT_EQ(stored[0].embedding, expected);

  // Scheduled twice, unchanged: still one set of rows.
  schedule_entity_card_index(app_, card);
  schedule_entity_card_index(app_, card);
  ASSERT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(20)));
  EXPECT_EQ(texts().size(), 1u);
}

TEST_F(EntityIndexing, AStaleOrShortAnswerLeavesTheRowsAlone) {
  const EntityCard first = card_a();
  write(first);
  ASSERT_TRUE(index_entity_card(app_, first));
  const auto before = texts();

  // Changed while the vectors were computed.
  const EntityCard second = card_a("1700000000001", "第二版定义");
  auto changed = index_while_held(second, [&] { write(card_a("1700000000002", "第三版定义")); });
  EXPECT_TRUE(changed) << changed.error();
  EXPECT_EQ(texts(), before);

  // Deleted meanwhile.
  auto deleted = index_while_held(second, [&] { fs::remove(env_.app_data() / "memory" / kPath); });
  EXPECT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(texts(), before);

  // One vector short.
  write(second);
  server_.set_embedding_options({.dimension = 8, .count_delta = -1, .shuffle = false});
  EXPECT_FALSE(index_entity_card(app_, second));
  EXPECT_EQ(texts(), before);
}

TEST_F(EntityIndexing, ConcurrentIndexingsOfOneCardLeaveOneSet) {
  std::string summary;
  for (int i = 0; i < 400; ++i) summary += fmt::format("第{}句。", i);
  const EntityCard card = card_a("1700000000000", summary);
  write(card);
  const auto expected = chunks_of(card);
  ASSERT_GT(expected.size(), 1u);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { EXPECT_TRUE(index_entity_card(app_, card)); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(texts(), expected);
}

TEST_F(EntityIndexing, PruneKeepsRowsOfExistingFilesEvenUnreadable) {
  exec("INSERT INTO chunks (source_id, path, text) VALUES ('__entity__', 'entities/entity-gone.json', 't'), "
       "('__entity__', 'entities/entity-junk.json', 't'), ('lib', 'entities/entity-gone.json', 't')");
  kyv::testing::write_file(env_.app_data() / "memory" / "entities" / "entity-junk.json", "junk");
  auto pruned = prune_orphaned_entity_chunks(app_);
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_EQ(*pruned, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'entities/entity-gone.json'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'entities/entity-junk.json'"), 1);
}

}  // namespace
}  // namespace kyv::memory
