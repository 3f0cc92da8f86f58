#include "vector_store/file_indexer.h"

#include <cstring>
#include <future>

#include "ai_client/diagnostics.h"
#include "ai_config/embeddings.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "doc_store/documents.h"
#include "doc_store/hooks.h"
#include "doc_store/library_sources.h"
#include "doc_store/paths.h"
#include "doc_store/previews.h"
#include "md_embed_chunk/md_embed_chunk.h"
#include "memory_paths/memory_paths.h"
#include "vector_store/doc_semantic_card.h"
#include "core/keyed_lock.h"
#include "vector_store/memory_calls.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBatchTag = "rag_index";
constexpr std::string_view kFileTag = "rag_index_file";

KeyedLocks& path_locks() {
  static KeyedLocks locks;
  return locks;
}
std::string path_key(const std::string& source_id, const std::string& path) { return source_id + '\0' + path; }

void diag(std::string_view tag, const std::string& message) { ai_client::console_diag(tag, message); }

// Characters of extracted text (valid UTF-8): every byte but continuation bytes.
size_t scalar_count(std::string_view text) {
  // Eight bytes at a time: a continuation byte has bit 7 set and bit 6 clear.
  size_t continuation = 0, i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // One bit per continuation byte, summed across the bytes by a multiply.
    uint64_t bits = (w & ~(w << 1) & 0x8080808080808080ULL) >> 7;
    continuation += static_cast<size_t>((bits * 0x0101010101010101ULL) >> 56);
  }
  for (; i < text.size(); ++i) continuation += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  return text.size() - continuation;
}

void write_placeholder(const AppHandle& app, const std::string& source_id, const std::string& rel,
                       const std::string& reason) {
  if (auto r = memory_calls::write_doc_semantic_index_placeholder(app, source_id, rel, reason); !r)
    log::raw(fmt::format("write_doc_semantic_index_placeholder {}: {}", rel, r.error()));
}

// Starts the extraction on the task pool; a task that throws rethrows from
// the future.
std::future<Result<std::string>> extract_on_pool(const fs::path& base, const std::string& rel, const fs::path& abs) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  rt::spawn([promise, base, rel, abs] {
    try {
      promise->set_value(extract_text_for_rag_index_sync(base, rel, abs));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

// FNV-1a states of a file's own bytes every 64 KB, taken while its text is
// extracted. The text of a plain text file is mostly the file itself, or
// differs only from some point on, so the fingerprint resumes from the last
// state before the first differing byte instead of hashing the whole text
// once the extraction is done. Equal bytes give equal states, so the answer is
// always the fingerprint of the text, whatever the file holds by then.
class FingerprintHead {
 public:
  static constexpr size_t kStep = 64 * 1024;
  // Files larger than this are not read twice.
  static constexpr uintmax_t kMaxBytes = 64ull << 20;

  // Either takes every state of the bytes or (on an exception) nothing.
  void take(std::string bytes) {
    uint64_t h = hash::kFnv64Offset;
    std::vector<uint64_t> states{h};
    states.reserve(bytes.size() / kStep + 2);
    for (size_t at = 0; at < bytes.size(); at += kStep) {
      h = hash::fnv1a_64(std::string_view(bytes).substr(at, kStep), h);
      states.push_back(h);
    }
    bytes_ = std::move(bytes);
    states_ = std::move(states);
  }

  std::string fingerprint_of(std::string_view text) const {
    const size_t common = std::min(text.size(), bytes_.size());
    size_t block = 0;
    while ((block + 1) * kStep <= common &&
           std::memcmp(text.data() + block * kStep, bytes_.data() + block * kStep, kStep) == 0)
      ++block;
    const size_t from = block * kStep;
    if (text.size() == bytes_.size() &&
        std::memcmp(text.data() + from, bytes_.data() + from, text.size() - from) == 0)
      return index::fingerprint_hex(states_.back());
    return index::fingerprint_hex(hash::fnv1a_64(text.substr(from), states_[block]));
  }

 private:
  std::string bytes_;
  std::vector<uint64_t> states_{hash::kFnv64Offset};  // [i]: after i × kStep bytes; last: after all
};

std::optional<std::string> label_for(const AppHandle& app, const std::string& source_id,
                                     const std::optional<fs::path>& root) {
  return library_sources::resolve_library_source_label(
      app, source_id, root ? std::optional<std::string>(root->string()) : std::nullopt);
}

Result<void> index_library_file_locked(const AppHandle& app, const fs::path& base, const std::string& rel,
                                       const fs::path& abs, const std::string& source_id) {
  std::error_code ec;
  auto size = fs::file_size(abs, ec);
  diag(kFileTag, fmt::format("START path={} source_id={} bytes={}", rel, source_id, ec ? 0 : size));
  if (!ec && size == 0) {
    diag(kFileTag, fmt::format("skip_zero_byte path={}", rel));
    return remove_indexed_path(app, source_id, rel);
  }

  diag(kFileTag, fmt::format("extract_begin path={}", rel));
  auto pending = extract_on_pool(base, rel, abs);
  // Taken on the pool beside the extraction; empty (nothing to resume from)
  // when the file is not read twice.
  auto head = std::make_shared<FingerprintHead>();
  std::future<void> head_taken;
  if (!ec && size <= FingerprintHead::kMaxBytes && fs::is_regular_file(abs, ec) &&
      !doc_store::rel_uses_derived_pipeline(rel)) {
    auto done = std::make_shared<std::promise<void>>();
    head_taken = done->get_future();
    rt::spawn([head, done, abs] {
      try {
        if (auto bytes = files::read_file(abs)) head->take(std::move(*bytes));
      } catch (...) {
        // The fingerprint is then hashed from the start of the text.
      }
      done->set_value();
    });
  }
  // While the text is extracted: the label, the connection, the stored side
  // of the skip check and the hash states of the file's bytes (all looked at
  // only after the extraction; the path's lock keeps other indexers of it
  // out meanwhile).
  auto label = label_for(app, source_id, base);
  std::string header = chunk_title_header(rel, label);
  auto opened = doc_store::db_conn(app);
  std::optional<index::StoredIndexState> stored;
  if (opened) stored = index::StoredIndexState::read(*opened, source_id, rel, header);
  Result<std::string> extracted = fail("");
  try {
    extracted = pending.get();
  } catch (const std::exception& e) {
    return fail(fmt::format("索引文本提取任务中止：{}", e.what()));
  } catch (...) {
    return fail("索引文本提取任务中止：unknown error");
  }
  if (!extracted) {
    write_placeholder(app, source_id, rel, extracted.error());
    return ok();
  }
  const std::string& text = *extracted;
  diag(kFileTag, fmt::format("extract_ok path={} text_chars={}", rel, scalar_count(text)));

  if (head_taken.valid()) head_taken.wait();
  std::string fingerprint = head->fingerprint_of(text);
  if (!opened) return fail(opened.error());
  auto& conn = *opened;
  KYV_TRY(bool skip, stored->matches(fingerprint));
  if (skip) {
    diag(kFileTag, fmt::format("skip_unchanged path={} fingerprint={}", rel, fingerprint));
    return ok();
  }

  diag(kFileTag, fmt::format("chunk_begin path={}", rel));
  auto chunks = md_embed_chunk::chunk_markdown_with_offsets(text, kChunkMaxChars, kChunkOverlapChars);
  if (chunks.empty()) {
    diag(kFileTag, fmt::format("chunk_empty path={} (placeholder)", rel));
    KYV_TRY_VOID(remove_indexed_path(app, source_id, rel));
    write_placeholder(app, source_id, rel, kNoIndexableText);
    return ok();
  }
  diag(kFileTag, fmt::format("chunk_ok path={} chunks={}", rel, chunks.size()));
  auto titled = titled_chunks_with_offsets(chunks, rel, label);
  size_t titled_count = titled.size();
  diag(kFileTag, fmt::format("embed_begin path={} titled_chunks={}", rel, titled_count));
  KYV_TRY(auto outcome, index::write_path_chunks_incremental(app, source_id, rel, std::move(titled)));
  diag(kFileTag, fmt::format("embed_ok path={} reused={} embedded={} unchanged={}", rel, outcome.reused,
                             outcome.embedded, outcome.unchanged));
  if (!outcome.unchanged) KYV_TRY_VOID(index::fingerprint_set(conn, source_id, rel, fingerprint));
  diag(kFileTag, fmt::format("sqlite_chunks_written path={} rows={}", rel, titled_count));

  std::optional<fs::file_time_type> mtime;
  if (auto t = fs::last_write_time(abs, ec); !ec) mtime = t;
  if (outcome.unchanged) {
    diag(kFileTag, fmt::format("DONE path={}", rel));
    return ok();
  }

  diag(kFileTag, fmt::format("doc_semantic_card_begin path={}", rel));
  if (auto r = memory::semantic::update_doc_semantic_card(app, source_id, rel, text, label, mtime); r) {
    diag(kFileTag, fmt::format("doc_semantic_card_ok path={}", rel));
  } else {
    diag(kFileTag, fmt::format("doc_semantic_card_err path={} err={}", rel, r.error()));
    log::raw(fmt::format("update_doc_semantic_card {}: {}", rel, r.error()));
  }
  diag(kFileTag, fmt::format("entity_auto_index_begin path={}", rel));
  if (auto r = memory_calls::entity_scan_document_internal(app, source_id, rel, text); r) {
    diag(kFileTag, fmt::format("entity_auto_index_ok path={}", rel));
  } else {
    diag(kFileTag, fmt::format("entity_auto_index_err path={} err={}", rel, r.error()));
    log::raw(fmt::format("entity_auto_index_on_save {}: {}", rel, r.error()));
  }
  diag(kFileTag, fmt::format("DONE path={}", rel));
  return ok();
}

}  // namespace

namespace index {

Result<WriteOutcome> write_path_chunks_incremental(const AppHandle& app, const std::string& source_id,
                                                   const std::string& path_in, std::vector<TitledChunk> chunks) {
  std::string path = memory::normalize_rel_path(path_in);
  KYV_TRY(auto conn, doc_store::db_conn(app));
  if (chunks.empty()) {
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn));
    KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2", source_id, path));
    KYV_TRY_VOID(fingerprint_delete(conn, source_id, path));
    KYV_TRY_VOID(tx.commit());
    return WriteOutcome{};
  }
  KYV_TRY(auto stored, load_existing_chunks(conn, source_id, path));
  size_t reused = 0;
  while (reused < stored.size() && reused < chunks.size() && stored[reused].text == chunks[reused].text) ++reused;
  if (reused == chunks.size() && reused != 0 && reused == stored.size()) return WriteOutcome{reused, 0, true};
  std::vector<TitledChunk> tail(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(reused)),
                                std::make_move_iterator(chunks.end()));
  std::vector<std::vector<float>> vectors;
  if (!tail.empty()) {
    std::vector<std::string> texts;
    texts.reserve(tail.size());
    for (const auto& c : tail) texts.push_back(c.text);
    KYV_TRY(vectors, ai_config::embed(app, std::move(texts)));
  }
  KYV_TRY_VOID(replace_path_chunks_transaction(conn, source_id, path, stored, reused, tail, vectors));
  return WriteOutcome{reused, tail.size(), false};
}

}  // namespace index

Result<std::string> extract_text_for_rag_index_sync(const fs::path& base, const std::string& rel,
                                                    const fs::path& abs) {
  auto direct = [&]() -> Result<std::string> {
    auto text = doc_store::extract_text_from_path(abs);
    if (!text) diag(kFileTag, fmt::format("extract_err path={} err={}", rel, text.error()));
    return text;
  };
  if (!doc_store::rel_uses_derived_pipeline(rel)) {
    auto text = direct();
    if (!text) return fail(fmt::format("文本提取失败：{}", text.error()));
    return text;
  }
  // The conversion slot makes the derived Markdown and reads it in one step;
  // any failure of it counts as a failed derivation.
  auto derive = doc_store::hooks().ensure_derived_markdown_body;
  Result<std::string> derived = derive ? derive(base, rel) : fail(doc_store::kConversionUnavailableText);
  if (derived) return derived;
  diag(kFileTag, fmt::format("ensure_derived_err path={} err={}", rel, derived.error()));
  auto text = direct();
  if (!text) return fail(fmt::format("派生失败：{}；文本提取失败：{}", derived.error(), text.error()));
  return text;
}

Result<void> index_library_file(const AppHandle& app, const fs::path& base, const std::string& rel_in,
                                const std::string& source_id) {
  std::string rel = memory::normalize_rel_path(rel_in);
  // The path is resolved before anything is read: no ".." and no link out.
  KYV_TRY(auto abs, doc_store::resolve_in_root(base, rel, doc_store::RootItself::Refused));
  KeyedLocks::Guard guard(path_locks(), path_key(source_id, rel));
  return index_library_file_locked(app, base, rel, abs, source_id);
}

Result<void> rag_index_paths(const AppHandle& app, const std::string& source_id, const std::string& base,
                             const std::vector<std::string>& paths) {
  diag(kBatchTag, fmt::format("command_enter paths={} source_id={} base_path_len={}", paths.size(), source_id,
                              base.size()));
  const auto pass = storage::begin_chunk_write_pass(app);
  for (const auto& path : paths) {
    std::string rel = memory::normalize_rel_path(path);
    diag(kBatchTag, fmt::format("loop_index path_in={} path_norm={}", path, rel));
    if (auto r = index_library_file(app, fs::path(base), rel, source_id); !r) {
      log::raw(fmt::format("index_file {}: {}", rel, r.error()));
      write_placeholder(app, source_id, rel, fmt::format("向量索引失败：{}", r.error()));
    }
  }
  if (pass) storage::end_chunk_write_pass(app, *pass);
  diag(kBatchTag, "command_exit_ok");
  return ok();
}

Result<void> index_text_for_source(const AppHandle& app, const std::string& source_id, const std::string& path_in,
                                   const std::string& text, const std::optional<fs::path>& root) {
  std::string path = memory::normalize_rel_path(path_in);
  KeyedLocks::Guard guard(path_locks(), path_key(source_id, path));
  std::string fingerprint = index::content_fingerprint(text);
  auto label = label_for(app, source_id, root);
  std::string header = chunk_title_header(path, label);
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(bool skip, index::should_skip_unchanged_file_index(conn, source_id, path, fingerprint, header));
  if (skip) return ok();
  auto chunks = md_embed_chunk::chunk_markdown_with_offsets(text, kChunkMaxChars, kChunkOverlapChars);
  if (chunks.empty()) {
    KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2", source_id, path));
    return index::fingerprint_delete(conn, source_id, path);
  }
  KYV_TRY(auto outcome,
          index::write_path_chunks_incremental(app, source_id, path, titled_chunks_with_offsets(chunks, path, label)));
  if (!outcome.unchanged) KYV_TRY_VOID(index::fingerprint_set(conn, source_id, path, fingerprint));
  return ok();
}

void install_index_writer() {
  update_index_writer_hooks([](IndexWriterHooks& h) {
    h.index_file = [](const AppHandle& app, const fs::path& folder, const std::string& rel,
                      const std::string& source_id) { return index_library_file(app, folder, rel, source_id); };
    h.rag_index = [](const AppHandle& app, const std::string& source_id, const std::string& root,
                     const std::vector<std::string>& paths) { return rag_index_paths(app, source_id, root, paths); };
  });
}

}  // namespace kyv::vector_store
