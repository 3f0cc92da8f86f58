// A started app database for the index writer's tests, with helpers to read
// and write chunk rows directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../doc_store/fixture.h"
#include "vector_store/chunk_hit.h"
#include "vector_store/index.h"

namespace kyv::vector_store::testing {

// A float's bits, for comparing scores exactly.
inline uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A retrieved chunk with its vector score as its score.
inline ChunkHit scored_hit(std::string source_id, std::string path, std::string text, float score) {
  ChunkHit h;
  h.source_id = std::move(source_id);
  h.path = std::move(path);
  h.text = std::move(text);
  h.score = score;
  h.vector_score = score;
  return h;
}

struct Row {
  int64_t id = 0;
  std::string path;
  std::string text;
  std::string embedding;
  std::optional<int64_t> offset;
};

class IndexDbTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override {
    auto r = doc_store::init_app_data(app_);
    ASSERT_TRUE(r) << r.error();
  }
  sqlite::Connection conn() {
    auto c = doc_store::db_conn(app_);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  void exec(const std::string& sql) {
    auto r = conn().exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  int64_t count(const std::string& sql) { return conn().query_int64(sql)->value_or(-1); }
  std::vector<Row> rows(const std::string& source_id, const std::string& path) {
    auto c = conn();
    auto stmt = c.prepare(
        "SELECT id, path, text, embedding, start_char_offset FROM chunks WHERE source_id = ?1 AND path = ?2 "
        "ORDER BY id");
    std::vector<Row> out;
    (void)stmt->bind_all(source_id, path);
    while (*stmt->step())
      out.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2), stmt->column_blob(3),
                     *stmt->get_optional_int64(4)});
    return out;
  }
  // Writes rows with vectors [i + 1] and offsets i * 10.
  void put(const std::string& source_id, const std::string& path, const std::vector<std::string>& texts) {
    std::vector<index::TitledChunk> chunks;
    std::vector<std::vector<float>> vectors;
    for (size_t i = 0; i < texts.size(); ++i) {
      chunks.push_back({texts[i], static_cast<int64_t>(i * 10)});
      vectors.push_back({static_cast<float>(i + 1)});
    }
    auto c = conn();
    auto r = index::replace_path_chunks_transaction(c, source_id, path, {}, 0, chunks, vectors);
    ASSERT_TRUE(r) << r.error();
  }
};

}  // namespace kyv::vector_store::testing
