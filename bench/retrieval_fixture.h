// The 100,000-chunk database of the retrieval benchmarks: made by the
// start-up steps, 1,024-dimension seeded unit vectors, 10% "__memory__" and
// 5% "__entity__" rows, Chinese and English texts of about 500 characters
// (about 1.5 KB), written as one index pass, so the full-text index is left
// merged as the indexer leaves it after a first index of a library. Built
// once into a folder under the system temp directory and reused by later
// runs (a marker file tells a finished build).
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "platform/headless_shell.h"
#include "vector_store/index.h"
#include "vector_store/storage.h"

namespace kyv::bench {

namespace fs = std::filesystem;

inline constexpr size_t kRows = 100'000;
inline constexpr size_t kDim = 1024;
inline constexpr size_t kRowsPerPath = 20;

inline void check(const Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::abort();
  }
}

inline std::vector<float> unit_vector(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<float> v(kDim);
  float ss = 0.0f;
  for (auto& x : v) {
    x = n(rng);
    ss += x * x;
  }
  float inv = 1.0f / std::sqrt(ss);
  for (auto& x : v) x *= inv;
  return v;
}

// Mixed text: runs of common CJK characters and short Latin words, drawn
// from a seeded generator, so that 4-character stretches are about as rare
// as in real prose.
inline std::string bench_text(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  size_t chars = 0;
  while (chars < 500) {
    if (rng() % 3) {
      size_t run = 2 + rng() % 6;
      for (size_t i = 0; i < run; ++i) {
        char32_t ch = 0x4E00 + static_cast<char32_t>(rng() % 3000);
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
      }
      chars += run;
    } else {
      size_t len = 3 + rng() % 6;
      for (size_t i = 0; i < len; ++i) out += static_cast<char>('a' + rng() % 26);
      out += ' ';
      chars += len + 1;
    }
  }
  return out;
}

inline const char* source_for(size_t row) {
  size_t r = row % 100;
  if (r < 10) return "__memory__";
  if (r < 15) return "__entity__";
  return "lib";
}

inline std::string path_for(size_t row) {
  size_t group = row / kRowsPerPath;
  if (std::string_view(source_for(row)) == "__memory__") return fmt::format("semantic/t-{}.md", group);
  if (std::string_view(source_for(row)) == "__entity__") return fmt::format("entities/e{}.json", group);
  return fmt::format("docs/{}.md", group);
}

// The started database of the benchmarks (built on first use).
struct RetrievalDb {
  fs::path dir = fs::temp_directory_path() / "kyv-bench-retrieval-100k-v3";
  platform::HeadlessShell shell{dir / "shell"};
  ManagedStates states;

  RetrievalDb() {
    ::setenv("KYVEDITOR_APP_DATA_DIR", (dir / "appdata").c_str(), 1);
    (void)states.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>());
    const fs::path done = dir / "built";
    if (fs::exists(done)) {
      check(doc_store::init_app_data(app()), "init");
      return;
    }
    fs::remove_all(dir);
    fs::create_directories(dir / "appdata");
    check(doc_store::init_app_data(app()), "init");
    auto conn = doc_store::db_conn(app());
    check(conn ? ok() : fail(conn.error()), "open");
    auto pass = vector_store::storage::begin_chunk_write_pass(app());
    check(pass ? ok() : fail("chunk table unreadable"), "pass");
    check(conn->exec("BEGIN"), "begin");
    auto stmt = conn->prepare(
        "INSERT INTO chunks (source_id, path, text, embedding, start_char_offset) VALUES (?1, ?2, ?3, ?4, ?5)");
    check(stmt ? ok() : fail(stmt.error()), "prepare");
    for (size_t row = 0; row < kRows; ++row) {
      check(stmt->reset(), "reset");
      check(stmt->bind_all(source_for(row), path_for(row), bench_text(row),
                           sqlite::Blob{vector_store::index::encode_embedding(unit_vector(row))},
                           static_cast<int64_t>((row % kRowsPerPath) * 500)),
            "bind");
      check(stmt->run(), "insert");
    }
    stmt = sqlite::Statement();
    check(conn->exec("COMMIT"), "commit");
    vector_store::storage::end_chunk_write_pass(app(), *pass);
    check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    std::FILE* f = std::fopen(done.c_str(), "w");
    if (f) std::fclose(f);
  }

  doc_store::AppHandle app() { return doc_store::AppHandle{&shell, &states}; }
  fs::path db_file() { return dir / "appdata" / doc_store::kDbFileName; }
};

inline RetrievalDb& retrieval_db() {
  static RetrievalDb db;
  return db;
}

// Replaces the rows of one path with kRowsPerPath new ones in one write
// transaction, as the indexer does when a document changes.
inline void replace_path_rows(RetrievalDb& db, const std::string& path, uint64_t seed) {
  auto conn = doc_store::db_conn(db.app());
  check(conn ? ok() : fail(conn.error()), "open");
  std::vector<vector_store::index::TitledChunk> chunks;
  std::vector<std::vector<float>> vectors;
  for (size_t i = 0; i < kRowsPerPath; ++i) {
    chunks.push_back({bench_text(seed + i), static_cast<int64_t>(i * 500)});
    vectors.push_back(unit_vector(seed + i));
  }
  check(vector_store::index::replace_path_chunks_transaction(*conn, "lib", path, {}, 0, chunks, vectors), "replace");
}

}  // namespace kyv::bench
