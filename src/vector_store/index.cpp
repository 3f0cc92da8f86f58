#include "vector_store/index.h"

#include <bit>
#include <chrono>
#include <cstring>

#include "core/hash.h"
#include "core/utf8.h"
#include "memory_paths/memory_paths.h"

namespace kyv::vector_store::index {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "the BLOB format needs IEEE-754 f32");

namespace {

int64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

constexpr const char* kDeletePathRows = "DELETE FROM chunks WHERE source_id = ?1 AND path = ?2";

// Runs |body| inside "BEGIN DEFERRED" … "COMMIT"; on any failure a
// "ROLLBACK" is issued while the transaction is still open.
template <class Body>
Result<void> in_deferred_transaction(sqlite::Connection& conn, Body&& body) {
  KYV_TRY_VOID(conn.exec("BEGIN DEFERRED"));
  auto rollback_if_open = [&] {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  };
  if (auto r = body(); !r) {
    rollback_if_open();
    return r;
  }
  if (auto r = conn.exec("COMMIT"); !r) {
    rollback_if_open();
    return r;
  }
  return ok();
}

Result<void> check_counts(size_t chunks, size_t vectors) {
  if (chunks != vectors) return fail(fmt::format("embedding count mismatch: chunks={} embeddings={}", chunks, vectors));
  return ok();
}

}  // namespace

std::string encode_embedding(std::span<const float> vector) {
  std::string out(vector.size() * 4, '\0');
  char* p = out.data();
  for (float f : vector) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    p[0] = static_cast<char>(bits & 0xFF);
    p[1] = static_cast<char>((bits >> 8) & 0xFF);
    p[2] = static_cast<char>((bits >> 16) & 0xFF);
    p[3] = static_cast<char>((bits >> 24) & 0xFF);
    p += 4;
  }
  return out;
}

std::vector<float> decode_embedding(std::string_view bytes) {
  size_t n = embedding_dimension(bytes.size());
  std::vector<float> out(n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < n; ++i, p += 4) {
    uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string fingerprint_hex(uint64_t hash) { return fmt::format("{:016x}", hash); }
std::string content_fingerprint(std::string_view text) { return fingerprint_hex(hash::fnv1a_64(text)); }

Result<void> fingerprint_set(sqlite::Connection& conn, const std::string& source_id, const std::string& path,
                             const std::string& fingerprint) {
  KYV_TRY_VOID(conn.execute(
      "INSERT INTO file_index_meta (source_id, path, content_fingerprint, indexed_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(source_id, path) DO UPDATE SET content_fingerprint = excluded.content_fingerprint, "
      "indexed_at = excluded.indexed_at",
      source_id, path, fingerprint, unix_seconds_now()));
  return ok();
}

Result<void> fingerprint_delete(sqlite::Connection& conn, const std::string& source_id, const std::string& path) {
  KYV_TRY_VOID(conn.execute("DELETE FROM file_index_meta WHERE source_id = ?1 AND path = ?2", source_id, path));
  return ok();
}

Result<bool> should_skip_unchanged_file_index(sqlite::Connection& conn, const std::string& source_id,
                                              const std::string& path, const std::string& fingerprint,
                                              const std::optional<std::string>& expected_header) {
  return StoredIndexState::read(conn, source_id, path, expected_header).matches(fingerprint);
}

StoredIndexState StoredIndexState::read(sqlite::Connection& conn, const std::string& source_id,
                                        const std::string& path, const std::optional<std::string>& expected_header) {
  StoredIndexState state;
  state.stored_ = conn.query_text("SELECT content_fingerprint FROM file_index_meta WHERE source_id = ?1 AND path = ?2",
                                  source_id, path);
  if (!state.stored_ || !*state.stored_) return state;
  state.rows_ = conn.query_int64("SELECT COUNT(*) FROM chunks WHERE source_id = ?1 AND path = ?2", source_id, path);
  if (!state.rows_ || state.rows_->value_or(0) <= 0) return state;
  if (!expected_header || expected_header->empty()) return state;
  state.header_ok_ = [&]() -> Result<bool> {
    KYV_TRY(auto stmt,
            conn.prepare("SELECT text FROM chunks WHERE source_id = ?1 AND path = ?2 ORDER BY id ASC LIMIT 1"));
    KYV_TRY_VOID(stmt.bind_all(source_id, path));
    KYV_TRY(bool row, stmt.step());
    if (!row || stmt.is_null(0)) return true;
    std::string first = stmt.column_text(0);
    return std::string_view(first).starts_with(*expected_header);
  }();
  return state;
}

// The reads are replayed in their order: a fingerprint that differs answers
// false before the later reads (or their errors) count.
Result<bool> StoredIndexState::matches(std::string_view fingerprint) const {
  if (!stored_) return fail(stored_.error());
  if (!*stored_ || **stored_ != fingerprint) return false;
  if (!rows_) return fail(rows_.error());
  if (rows_->value_or(0) <= 0) return false;
  return header_ok_;
}

Result<std::vector<StoredChunk>> load_existing_chunks(sqlite::Connection& conn, const std::string& source_id,
                                                      const std::string& path) {
  KYV_TRY(auto stmt, conn.prepare("SELECT text, embedding, start_char_offset FROM chunks "
                                  "WHERE source_id = ?1 AND path = ?2 ORDER BY id ASC"));
  KYV_TRY_VOID(stmt.bind_all(source_id, path));
  std::vector<StoredChunk> out;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    if (stmt.is_null(0)) return fail("Invalid column type Null at index: 0, name: text");
    if (stmt.is_null(1)) return fail("Invalid column type Null at index: 1, name: embedding");
    StoredChunk c;
    c.text = stmt.column_text(0);
    c.embedding = stmt.column_blob(1);
    KYV_TRY(c.start_char_offset, stmt.get_optional_int64(2));
    out.push_back(std::move(c));
  }
  return out;
}

Result<void> replace_path_chunks_transaction(sqlite::Connection& conn, const std::string& source_id,
                                             const std::string& path, const std::vector<StoredChunk>& stored,
                                             size_t reuse_count, const std::vector<TitledChunk>& chunks,
                                             const std::vector<std::vector<float>>& vectors) {
  KYV_TRY_VOID(check_counts(chunks.size(), vectors.size()));
  return in_deferred_transaction(conn, [&]() -> Result<void> {
    KYV_TRY_VOID(conn.execute(kDeletePathRows, source_id, path));
    KYV_TRY(auto insert, conn.prepare("INSERT INTO chunks (source_id, path, text, embedding, start_char_offset) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)"));
    auto put = [&](const std::string& text, sqlite::Blob blob, const std::optional<int64_t>& offset) -> Result<void> {
      KYV_TRY_VOID(insert.reset());
      KYV_TRY_VOID(insert.bind_all(source_id, path, text, blob, offset));
      return insert.run();
    };
    size_t reuse = std::min(reuse_count, stored.size());
    for (size_t i = 0; i < reuse; ++i)
      KYV_TRY_VOID(put(stored[i].text, sqlite::Blob{stored[i].embedding}, stored[i].start_char_offset));
    for (size_t i = 0; i < chunks.size(); ++i)
      KYV_TRY_VOID(put(chunks[i].text, sqlite::Blob{encode_embedding(vectors[i])}, chunks[i].start_char_offset));
    return ok();
  });
}

Result<void> replace_rows_without_offsets(sqlite::Connection& conn, const std::string& source_id,
                                          const std::string& path, const std::vector<std::string>& texts,
                                          const std::vector<std::vector<float>>& vectors) {
  KYV_TRY_VOID(check_counts(texts.size(), vectors.size()));
  return in_deferred_transaction(conn, [&]() -> Result<void> {
    KYV_TRY_VOID(conn.execute(kDeletePathRows, source_id, path));
    KYV_TRY(auto insert, conn.prepare("INSERT INTO chunks (source_id, path, text, embedding) VALUES (?1, ?2, ?3, ?4)"));
    for (size_t i = 0; i < texts.size(); ++i) {
      KYV_TRY_VOID(insert.reset());
      KYV_TRY_VOID(insert.bind_all(source_id, path, texts[i], sqlite::Blob{encode_embedding(vectors[i])}));
      KYV_TRY_VOID(insert.run());
    }
    return ok();
  });
}

}  // namespace kyv::vector_store::index

namespace kyv::vector_store {

std::string chunk_title_header(std::string_view title, const std::optional<std::string>& label) {
  auto t = utf8::trim(title);
  if (label) {
    auto l = utf8::trim(*label);
    if (!l.empty()) return fmt::format("资料库：{}\n标题：{}\n\n", l, t);
  }
  return fmt::format("标题：{}\n\n", t);
}

std::vector<index::TitledChunk> titled_chunks_with_offsets(const std::vector<md_embed_chunk::EmbedChunk>& chunks,
                                                           std::string_view title,
                                                           const std::optional<std::string>& label) {
  std::string header = chunk_title_header(title, label);
  std::vector<index::TitledChunk> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) out.push_back({header + c.text, static_cast<int64_t>(c.start_char_offset)});
  return out;
}

Result<void> remove_indexed_path(const doc_store::AppHandle& app, const std::string& source_id,
                                 const std::string& path) {
  std::string norm = memory::normalize_rel_path(path);
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2", source_id, norm));
  return index::fingerprint_delete(conn, source_id, norm);
}

}  // namespace kyv::vector_store
