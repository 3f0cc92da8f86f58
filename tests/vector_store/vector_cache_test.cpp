// The in-memory vector cache against the reference scans: every field the
// same and scores bit for bit, before and after every kind of write, and
// while another thread rewrites rows.
#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "doc_store/startup.h"
#include "fixture.h"
#include "vector_store/embeddings.h"
#include "vector_store/index_writer.h"
#include "vector_store/maintenance.h"
#include "vector_store/vector_cache.h"

namespace kyv::vector_store {
namespace {

using Vec = std::vector<float>;

using testing::float_bits;
std::string opt_bits(const std::optional<float>& f) { return f ? fmt::format("{:08x}", float_bits(*f)) : "-"; }

std::string describe(const std::vector<ChunkHit>& hits) {
  std::string out;
  for (const auto& h : hits)
    out += fmt::format("[{}|{}|{}|{}|{}|{}|{}|{}|{}]", h.source_id, h.path, h.text,
                       h.start_char_offset ? std::to_string(*h.start_char_offset) : "-",
                       h.scroll_anchor_at_ms ? std::to_string(*h.scroll_anchor_at_ms) : "-", opt_bits(h.vector_score),
                       opt_bits(h.source_boost), opt_bits(h.lexical_score), fmt::format("{:08x}", float_bits(h.score)));
  return out;
}
template <class T>
std::string describe(const Result<T>& r);
template <>
std::string describe(const Result<ThreePaths>& r) {
  if (!r) return "error: " + r.error();
  return "M" + describe(r->memory) + "\nE" + describe(r->entity) + "\nD" + describe(r->document);
}
template <>
std::string describe(const Result<std::vector<ChunkHit>>& r) {
  if (!r) return "error: " + r.error();
  return describe(*r);
}

class VectorCacheTest : public testing::IndexDbTest {
 protected:
  void TearDown() override { vector_cache::drop_all(); }

  void add(sqlite::Connection& c, const std::string& source, const std::string& path, const std::string& text,
           const std::string& blob, std::optional<int64_t> offset = std::nullopt) {
    auto r = c.execute("INSERT INTO chunks (source_id, path, text, embedding, start_char_offset) VALUES (?1, ?2, ?3, ?4, ?5)",
                       source, path, text, sqlite::Blob{blob}, offset);
    ASSERT_TRUE(r) << r.error();
  }
  static Vec seeded(uint32_t seed, size_t d) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Vec v(d);
    for (auto& x : v) x = u(rng);
    return v;
  }
  // Every (query, k, filter) of the table: cache and reference agree.
  void expect_same(const std::vector<Vec>& queries, const std::string& where) {
    const auto db = db_file();
    for (const auto& q : queries) {
      for (size_t k : {size_t(0), size_t(1), size_t(3), size_t(38), size_t(100000)}) {
        EXPECT_EQ(describe(vector_cache::scan_three_paths(db, q, k, k == 3 ? 0 : k, k)),
                  describe(reference::scan_three_paths(db, q, k, k == 3 ? 0 : k, k)))
            << where << " d=" << q.size() << " k=" << k;
        for (const ChunkCosineScan& scan :
             {ChunkCosineScan{ScanEntity{}}, ChunkCosineScan{ScanSourceId{"lib_a"}}, ChunkCosineScan{ScanSourceId{"nobody"}},
              ChunkCosineScan{ScanMemoryPathLike{"semantic/t-%"}}, ChunkCosineScan{ScanMemoryPathLike{"a_b%"}}})
          for (bool boost : {false, true})
            EXPECT_EQ(describe(vector_cache::scan_one(db, q, scan, k, boost)), describe(reference::scan_one(db, q, scan, k, boost)))
                << where << " d=" << q.size() << " k=" << k << " filter " << scan.index();
      }
    }
  }
  void seed_table(uint32_t seed) {
    auto c = conn();
    const char* sources[] = {"__memory__", "__entity__", "__entity_relation__", "__chat__", "__image_assets__",
                             "__kxserver__", "__system_library__", "__session_memo__", "__tech_cards__", "lib_a", "lib_b"};
    const char* paths[] = {"semantic/t-1.md", "Semantic/T-2.md", "semantic/d-3.md", "a_b.md", "a%b.md", "axb.md",
                           "entities/e.json", "notes/n.md"};
    std::mt19937 rng(seed);
    for (int i = 0; i < 220; ++i) {
      size_t d = (i % 5 == 0) ? 1024 : 8;
      Vec v = seeded(seed * 1000 + i % 40, d);  // every vector appears several times: ties
      std::string blob = index::encode_embedding(v);
      if (i % 17 == 0) blob += std::string(4, '\0');  // 4d + 4
      if (i % 19 == 0) blob += "xy";                  // 4d + 2
      if (i % 23 == 0) blob = index::encode_embedding(Vec(d, 0.0f));
      if (i % 29 == 0) {
        Vec odd = v;
        odd[i % d] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        blob = index::encode_embedding(odd);
      }
      std::optional<int64_t> offset;
      if (i % 3) offset = i * 7 - 20;
      add(c, sources[rng() % std::size(sources)], paths[rng() % std::size(paths)], fmt::format("text {}", i), blob, offset);
    }
  }
  std::vector<Vec> queries(uint32_t seed) {
    return {seeded(seed * 1000 + 3, 8), seeded(seed * 1000 + 5, 1024), seeded(seed * 1000 + 7, 8), Vec(8, 0.0f), Vec{},
            Vec{1, 0, 0, 0, 0, 0, 0, 0}};
  }
};

TEST_F(VectorCacheTest, AgreesWithTheReferenceOnSeededTables) {
  for (uint32_t seed : {1u, 2u}) {
    exec("DELETE FROM chunks");
    seed_table(seed);
    expect_same(queries(seed), fmt::format("seed {}", seed));
  }
  auto stats = vector_cache::stats(db_file());
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->rows, 220u);

  // Whole-table scores (file search, chat search): every row in ascending
  // id, scored as the plain cosine of the decoded BLOB.
  for (const auto& q : queries(2)) {
    for (std::optional<std::string> source : {std::optional<std::string>(), std::optional<std::string>("__chat__")}) {
      auto cached = vector_cache::whole_table_scores(db_file(), q, source);
      ASSERT_TRUE(cached && *cached);
      std::string want, got;
      for (auto [path, score] : (*cached)->rows) got += fmt::format("{}={:08x};", (*cached)->paths[path], float_bits(score));
      auto c = conn();
      auto stmt = c.prepare(source ? "SELECT path, embedding FROM chunks WHERE source_id = '__chat__' ORDER BY id"
                                   : "SELECT path, embedding FROM chunks ORDER BY id");
      while (*stmt->step())
        want += fmt::format("{}={:08x};", stmt->column_text(0),
                            float_bits(embeddings::cosine_similarity(q, index::decode_embedding(stmt->column_blob(1)))));
      EXPECT_EQ(got, want) << q.size();
    }
  }
}

TEST_F(VectorCacheTest, UnreadableRowsGiveTheReferenceError) {
  seed_table(3);
  expect_same({seeded(3003, 8)}, "warm");
  struct Case {
    const char* sql;
  };
  for (const char* sql : {"INSERT INTO chunks (source_id, path, text, embedding) VALUES ('lib_a', 'n.md', 't', NULL)",
                          "INSERT INTO chunks (source_id, path, text, embedding) VALUES ('lib_a', NULL, 't', x'0000803f')",
                          "INSERT INTO chunks (source_id, path, text, embedding) VALUES ('lib_a', 'p', CAST(x'ff' AS TEXT), x'0000803f')"}) {
    exec(sql);
    auto cached = vector_cache::scan_three_paths(db_file(), seeded(3003, 8), 3, 3, 3);
    auto ref = reference::scan_three_paths(db_file(), seeded(3003, 8), 3, 3, 3);
    ASSERT_FALSE(ref) << sql;
    EXPECT_EQ(describe(cached), describe(ref)) << sql;
    exec("DELETE FROM chunks WHERE id = (SELECT MAX(id) FROM chunks)");
    expect_same({seeded(3003, 8)}, sql);
  }
}

TEST_F(VectorCacheTest, EveryWriterIsSeen) {
  auto q = [&] { return std::vector<Vec>{seeded(4003, 8), seeded(4011, 8)}; };
  seed_table(4);
  {
    auto c = conn();
    std::vector<index::TitledChunk> chunks = {{"标题：docs/x.md\n\nx one", 0}, {"标题：docs/x.md\n\nx two", 10}};
    ASSERT_TRUE(index::replace_path_chunks_transaction(c, "lib_a", "docs/x.md", {}, 0, chunks,
                                                       {seeded(4003, 8), seeded(4011, 8)}));
  }
  expect_same(q(), "warm");

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"replace_path_chunks_transaction",
       [&] {
         auto c = conn();
         ASSERT_TRUE(index::replace_path_chunks_transaction(c, "lib_a", "docs/x.md", {}, 0, {{"标题：docs/x.md\n\nnew", 0}},
                                                            {seeded(4011, 8)}));
       }},
      {"plain connection",
       [&] {
         auto c = sqlite::Connection::open(db_file(), sqlite::kOpenReadWrite);
         ASSERT_TRUE(c);
         ASSERT_TRUE(c->exec("DELETE FROM chunks WHERE id % 5 = 1"));
         ASSERT_TRUE(c->execute("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('lib_b', 'raw.md', 'raw', ?1)",
                                sqlite::Blob{index::encode_embedding(seeded(4003, 8))}));
         ASSERT_TRUE(c->execute("UPDATE chunks SET embedding = ?1 WHERE path = 'a_b.md'",
                                sqlite::Blob{index::encode_embedding(seeded(4011, 1024))}));
       }},
      {"rag_remove_paths", [&] { ASSERT_TRUE(rag_remove_paths(app_, "lib_a", {"docs/x.md", "notes/n.md"})); }},
      {"rag_repoint_after_rename", [&] { ASSERT_TRUE(rag_repoint_after_rename(app_, "lib_b", "raw.md", "moved.md", false)); }},
      {"rag_clear_all_chunks rebuild",
       [&] {
         ClearChunksSteps steps = default_clear_chunks_steps();
         steps.delete_all = [](sqlite::Connection&) -> Result<void> { return fail("database disk image is malformed"); };
         ASSERT_TRUE(rag_clear_all_chunks(app_, steps));
         // Ids start again at 1: row 1 now holds another vector than the cache had.
         auto c = conn();
         add(c, "lib_a", "again.md", "again", index::encode_embedding(seeded(4011, 8)));
         add(c, "__memory__", "semantic/t-9.md", "card", index::encode_embedding(seeded(4003, 8)));
       }},
  };
  for (const auto& step : steps) {
    step.run();
    expect_same(q(), step.name);
  }
  EXPECT_EQ(count("SELECT MIN(id) FROM chunks"), 1);
}

TEST_F(VectorCacheTest, ImportSwapsTheFileUnderTheCache) {
  seed_table(5);
  expect_same({seeded(5003, 8)}, "warm");
  // A second database with the same log head but other rows.
  const auto other = env_.root() / "other.db";
  {
    auto c = conn();
    ASSERT_TRUE(c.exec(fmt::format("VACUUM INTO '{}'", other.string())));
  }
  {
    auto c = sqlite::Connection::open(other, sqlite::kOpenReadWrite);
    ASSERT_TRUE(c);
    int64_t head = c->query_int64("SELECT seq FROM sqlite_sequence WHERE name = 'chunks_vec_log'")->value_or(0);
    ASSERT_TRUE(c->exec("DROP TRIGGER chunks_vec_log_ai; DROP TRIGGER chunks_vec_log_ad; DROP TRIGGER chunks_vec_log_au;"));
    ASSERT_TRUE(c->exec("UPDATE chunks SET embedding = zeroblob(32) WHERE id % 2 = 0"));
    EXPECT_EQ(c->query_int64("SELECT seq FROM sqlite_sequence WHERE name = 'chunks_vec_log'")->value_or(0), head);
  }
  doc_store::DB_IMPORT_HOLD = true;
  ASSERT_TRUE(doc_store::quiesce_sqlite_for_import(app_));
  EXPECT_FALSE(vector_cache::scan_three_paths(db_file(), seeded(5003, 8), 3, 3, 3));  // the hold refuses
  std::filesystem::rename(other, db_file());
  std::filesystem::remove(db_file().string() + "-wal");
  std::filesystem::remove(db_file().string() + "-shm");
  doc_store::DB_IMPORT_HOLD = false;
  // Before start-up runs again the triggers are missing: the reference answers.
  expect_same({seeded(5003, 8)}, "imported, no triggers");
  ASSERT_TRUE(doc_store::init_app_data(app_));
  expect_same({seeded(5003, 8)}, "after init_app_data");
}

TEST_F(VectorCacheTest, ScansWhileRowsAreRewritten) {
  // Each text names the seed of its vector, so a hit's score can be checked.
  auto text_for = [](uint32_t seed) { return fmt::format("seed {}", seed); };
  {
    auto c = conn();
    for (uint32_t s = 0; s < 60; ++s) add(c, "lib_a", fmt::format("p{}.md", s % 12), text_for(s), index::encode_embedding(seeded(s, 8)));
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto c = doc_store::db_conn(app_);
    ASSERT_TRUE(c);
    uint32_t next = 100;
    while (!stop) {
      std::string path = fmt::format("p{}.md", next % 12);
      std::vector<index::TitledChunk> chunks;
      std::vector<Vec> vectors;
      for (int i = 0; i < 4; ++i, ++next) {
        chunks.push_back({text_for(next % 300), std::nullopt});
        vectors.push_back(seeded(next % 300, 8));
      }
      (void)index::replace_path_chunks_transaction(*c, "lib_a", path, {}, 0, chunks, vectors);
    }
  });
  const Vec q = seeded(7, 8);
  int scans = 0;
  for (; scans < 150; ++scans) {
    auto r = vector_cache::scan_one(db_file(), q, ScanSourceId{"lib_a"}, 5, false);
    ASSERT_TRUE(r) << r.error();
    for (const auto& hit : *r) {
      uint32_t seed = std::stoul(hit.text.substr(5));
      EXPECT_EQ(float_bits(hit.score), float_bits(embeddings::cosine_similarity(q, seeded(seed, 8)))) << hit.text;
    }
  }
  stop = true;
  writer.join();
  expect_same({q}, "after the writer");
}

}  // namespace
}  // namespace kyv::vector_store
