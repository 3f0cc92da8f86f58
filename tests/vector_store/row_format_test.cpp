#include <cmath>

#include "fixture.h"
#include "vector_store/embeddings.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {
namespace {

using testing::IndexDbTest;

TEST(EmbeddingBlob, LittleEndianFloatsWithoutHeader) {
  std::vector<float> v(1024, 0.5f);
  v[0] = 1.0f;
  v[1] = -2.5f;
  std::string blob = index::encode_embedding(v);
  ASSERT_EQ(blob.size(), 4096u);
  EXPECT_EQ(blob.substr(0, 4), std::string("\x00\x00\x80\x3F", 4));
  EXPECT_EQ(blob.substr(4, 4), std::string("\x00\x00\x20\xC0", 4));
  EXPECT_EQ(index::decode_embedding(blob), v);
  // A trailing partial float is ignored.
  EXPECT_EQ(index::decode_embedding(blob.substr(0, 6)), std::vector<float>{1.0f});
  EXPECT_TRUE(index::encode_embedding({}).empty());
}

TEST(Fingerprint, SixteenLowercaseHexDigits) {
  EXPECT_EQ(index::content_fingerprint(""), "cbf29ce484222325");
  EXPECT_EQ(index::content_fingerprint("a"), "af63dc4c8601ec8c");
}

TEST(CosineSimilarity, Cases) {
  std::vector<float> a{1, 2, 3};
  EXPECT_NEAR(embeddings::cosine_similarity(a, a), 1.0f, 1e-6);
  EXPECT_EQ(embeddings::cosine_similarity(a, std::vector<float>{1, 2, 3, 4}), 0.0f);
  EXPECT_EQ(embeddings::cosine_similarity(a, std::vector<float>{0, 0, 0}), 0.0f);
  EXPECT_EQ(embeddings::cosine_similarity({}, {}), 0.0f);
  EXPECT_NEAR(embeddings::cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{0, 1}), 0.0f, 1e-7);
  EXPECT_NEAR(embeddings::cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{-1, 0}), -1.0f, 1e-7);
  // f32 sums in index order: the score is exactly this expression.
  std::vector<float> x{0.1f, 0.7f, -0.3f}, y{0.2f, -0.4f, 0.9f};
  float dot = 0, nx = 0, ny = 0;
  for (int i = 0; i < 3; ++i) {
    dot += x[i] * y[i];
    nx += x[i] * x[i];
    ny += y[i] * y[i];
  }
  EXPECT_EQ(embeddings::cosine_similarity(x, y), dot / (std::sqrt(nx) * std::sqrt(ny)));
}

TEST(SqliteErrorIsMalformed, AnyLetterCase) {
  EXPECT_TRUE(storage::sqlite_error_is_malformed("database disk image is malformed"));
  EXPECT_TRUE(storage::sqlite_error_is_malformed("MalFORMED inverted index"));
  EXPECT_FALSE(storage::sqlite_error_is_malformed("database is locked"));
}

class RowFormatTest : public IndexDbTest {};

TEST_F(RowFormatTest, SkipDecision) {
  auto c = conn();
  using index::should_skip_unchanged_file_index;
  // No fingerprint row.
  EXPECT_FALSE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::nullopt));
  ASSERT_TRUE(index::fingerprint_set(c, "s", "a.md", "old"));
  ASSERT_TRUE(index::fingerprint_set(c, "s", "a.md", "f"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 1);
  // Matching fingerprint but no rows never skips.
  EXPECT_FALSE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::nullopt));
  put("s", "a.md", {"标题：a.md\n\nbody"});
  EXPECT_TRUE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::nullopt));
  EXPECT_TRUE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::string()));
  EXPECT_TRUE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::string("标题：a.md\n\n")));
  EXPECT_FALSE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::string("资料库：L\n标题：a.md\n\n")));
  EXPECT_FALSE(*should_skip_unchanged_file_index(c, "s", "a.md", "g", std::nullopt));
  ASSERT_TRUE(index::fingerprint_delete(c, "s", "a.md"));
  EXPECT_FALSE(*should_skip_unchanged_file_index(c, "s", "a.md", "f", std::nullopt));
}

TEST_F(RowFormatTest, ReplacementReusesStoredBytesUpToTheStoredCount) {
  put("s", "a.md", {"one", "two"});
  auto c = conn();
  auto stored = index::load_existing_chunks(c, "s", "a.md");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[1].start_char_offset, 10);
  // Reuse count above the stored count re-inserts every stored row once.
  auto r = index::replace_path_chunks_transaction(c, "s", "a.md", *stored, 5, {{"three", std::nullopt}}, {{7.0f, 8.0f}});
  ASSERT_TRUE(r) << r.error();
  auto after = rows("s", "a.md");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].text, "one");
  EXPECT_EQ(after[0].embedding, index::encode_embedding(std::vector<float>{1.0f}));
  EXPECT_EQ(after[1].offset, 10);
  EXPECT_EQ(after[2].text, "three");
  EXPECT_EQ(after[2].offset, std::nullopt);
  EXPECT_EQ(index::decode_embedding(after[2].embedding), (std::vector<float>{7.0f, 8.0f}));
  // The full-text index follows through the triggers.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'three'"), 1);

  // Reuse 0 with nothing to write deletes every row of the path.
  ASSERT_TRUE(index::replace_path_chunks_transaction(c, "s", "a.md", *stored, 0, {}, {}));
  EXPECT_TRUE(rows("s", "a.md").empty());
}

TEST_F(RowFormatTest, CountMismatchAndFailuresChangeNothing) {
  put("s", "a.md", {"keep"});
  auto before = rows("s", "a.md");
  auto c = conn();
  auto r = index::replace_path_chunks_transaction(c, "s", "a.md", {}, 0, {{"x", 0}, {"y", 1}, {"z", 2}},
                                                  {{1.0f}, {2.0f}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "embedding count mismatch: chunks=3 embeddings=2");
  EXPECT_FALSE(c.in_transaction());
  // A failing insert after the delete rolls back to the old rows.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN new.text = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  r = index::replace_path_chunks_transaction(c, "s", "a.md", {}, 0, {{"ok", 0}, {"bad", 1}}, {{1.0f}, {2.0f}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  EXPECT_FALSE(c.in_transaction());
  auto after = rows("s", "a.md");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[0].text, "keep");
}

TEST_F(RowFormatTest, NullTextOrEmbeddingFailsTheLoad) {
  exec("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('s', 'a', 't', NULL)");
  auto c = conn();
  EXPECT_FALSE(index::load_existing_chunks(c, "s", "a"));
  exec("INSERT INTO chunks (source_id, path, text, embedding) VALUES ('s', 'b', NULL, x'00')");
  EXPECT_FALSE(index::load_existing_chunks(c, "s", "b"));
}

TEST_F(RowFormatTest, RemoveIndexedPathNormalisesAndKeepsOthers) {
  put("s", "docs/a.md", {"a"});
  put("s", "docs/b.md", {"b"});
  auto c = conn();
  ASSERT_TRUE(index::fingerprint_set(c, "s", "docs/a.md", "f"));
  ASSERT_TRUE(remove_indexed_path(app_, "s", "\\docs\\a.md"));
  EXPECT_TRUE(rows("s", "docs/a.md").empty());
  EXPECT_EQ(rows("s", "docs/b.md").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 0);
}

TEST_F(RowFormatTest, RebuildLeavesAnEmptyTableWithOffsetsAndFreshIds) {
  put("s", "a.md", {"one", "two"});
  auto c = conn();
  ASSERT_TRUE(index::fingerprint_set(c, "s", "a.md", "f"));
  ASSERT_TRUE(storage::rebuild_chunks_table_and_fts(c));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 1);
  put("s", "a.md", {"again"});
  auto after = rows("s", "a.md");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, 1);
  EXPECT_EQ(after[0].offset, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'again'"), 1);
}

}  // namespace
}  // namespace kyv::vector_store
