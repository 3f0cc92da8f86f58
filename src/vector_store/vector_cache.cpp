#include "vector_store/vector_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/runtime.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "doc_store/app_db.h"
#include "vector_store/index.h"
#include "vector_store/scan_pool.h"

namespace kyv::vector_store::vector_cache {

namespace {

constexpr size_t kLanes = 16;
constexpr int64_t kLogCleanupEvery = 10'000;

enum PathClass : uint8_t { kMemoryClass, kEntityClass, kDocumentClass };

PathClass class_of(std::string_view source_id) {
  if (source_id == kMemorySourceId) return kMemoryClass;
  if (source_id == kEntitySourceId) return kEntityClass;
  return kDocumentClass;
}

struct Group {
  size_t d = 0;
  std::vector<float> data;   // block b, component c, lane l at (b * d + c) * 16 + l
  std::vector<int64_t> ids;  // per slot; -1 for a dead lane
  std::vector<float> rr;     // sum of squares, index order
  std::vector<uint8_t> cls;
  std::vector<uint32_t> src;
  std::vector<uint32_t> path;  // interned path
  std::vector<uint8_t> exact;  // BLOB length is exactly 4 × d
  size_t live = 0;
  bool ascending = true;  // ids grow with the slot
  int64_t last_id = 0;

  size_t slots() const { return ids.size(); }
  size_t blocks() const { return (ids.size() + kLanes - 1) / kLanes; }
};

struct Location {
  uint32_t group = 0;
  uint32_t slot = 0;
};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct Cache {
  std::shared_mutex mu;
  // Everything below guarded by mu.
  bool loaded = false;
  int64_t seq = 0;
  int64_t schema_version = 0;
  FileId file;
  std::vector<Group> groups;
  std::unordered_map<size_t, uint32_t> group_of_d;
  std::unordered_map<int64_t, Location> where;
  std::vector<std::string> source_names;
  std::unordered_map<std::string, uint32_t> source_index;
  std::unordered_set<int64_t> bad_ids;  // rows the reference cannot read
  int64_t cleaned_upto = 0;
  uint32_t last_source = 0;  // the source id interned last (rows come in runs)
  std::vector<std::string> path_names;
  std::unordered_map<std::string, uint32_t> path_index;
  uint32_t last_path = 0;

  void clear() {
    loaded = false;
    seq = 0;
    groups.clear();
    group_of_d.clear();
    where.clear();
    source_names.clear();
    source_index.clear();
    bad_ids.clear();
    last_source = 0;
    path_names.clear();
    path_index.clear();
    last_path = 0;
  }
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Cache>> caches;  // guarded by mu
};
Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<Cache> cache_for(const std::filesystem::path& db_file) {
  static std::once_flag listener;
  std::call_once(listener, [] { doc_store::add_import_quiesce_listener(drop_all); });
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto& slot = r.caches[db_file.string()];
  if (!slot) slot = std::make_shared<Cache>();
  return slot;
}

std::optional<FileId> file_id(const std::filesystem::path& db_file) {
  struct stat st {};
  if (::stat(db_file.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// ---- rows ------------------------------------------------------------------

struct LoadedRow {
  int64_t id = 0;
  bool readable = true;  // as the reference reads it
  std::string_view source_id;
  std::string_view path;
  std::string_view text;  // set when its UTF-8 check is left to the caller
  std::string_view blob;  // valid until the statement steps again
};

// A TEXT column that is valid UTF-8, without copying it.
std::optional<std::string_view> utf8_column(const sqlite::Statement& stmt, int index) {
  if (stmt.column_type(index) != sqlite::Type::Text) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), index));
  std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), index)));
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

// Reads (id, source_id, path, text, embedding, start_char_offset) with the
// reference's checks, remembering instead of failing. With `defer_text` the
// text's UTF-8 check is the caller's (row.text).
LoadedRow read_row(const sqlite::Statement& stmt, bool defer_text = false) {
  LoadedRow row;
  row.id = stmt.column_int64(0);
  auto source = utf8_column(stmt, 1);
  auto path = utf8_column(stmt, 2);
  auto offset_type = stmt.column_type(5);
  bool text_ok;
  if (defer_text) {
    text_ok = stmt.column_type(3) == sqlite::Type::Text;
    if (text_ok) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 3));
      row.text = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), 3)));
    }
  } else {
    text_ok = static_cast<bool>(utf8_column(stmt, 3));
  }
  row.readable = source && path && text_ok &&
                 stmt.column_type(4) == sqlite::Type::Blob &&
                 (offset_type == sqlite::Type::Null || offset_type == sqlite::Type::Integer);
  if (row.readable) {
    row.source_id = *source;
    row.path = *path;
    const void* p = sqlite3_column_blob(stmt.raw(), 4);
    row.blob = std::string_view(p ? static_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), 4)));
  }
  return row;
}

// The index of a text in a table of distinct texts, added when new; rows
// come in runs of the same text, so the last answer is tried first.
uint32_t intern_into(std::vector<std::string>& names, std::unordered_map<std::string, uint32_t>& index, uint32_t& last,
                     std::string_view text) {
  if (!names.empty() && names[last] == text) return last;
  auto it = index.find(std::string(text));
  if (it == index.end()) {
    it = index.emplace(std::string(text), static_cast<uint32_t>(names.size())).first;
    names.emplace_back(text);
  }
  last = it->second;
  return last;
}

uint32_t intern(Cache& cache, std::string_view source) {
  return intern_into(cache.source_names, cache.source_index, cache.last_source, source);
}
uint32_t intern_path(Cache& cache, std::string_view path) {
  return intern_into(cache.path_names, cache.path_index, cache.last_path, path);
}

void remove_row(Cache& cache, int64_t id) {
  cache.bad_ids.erase(id);
  auto it = cache.where.find(id);
  if (it == cache.where.end()) return;
  Group& g = cache.groups[it->second.group];
  g.ids[it->second.slot] = -1;
  --g.live;
  cache.where.erase(it);
}

void compact(Cache& cache, uint32_t group_index) {
  Group& g = cache.groups[group_index];
  Group packed;
  packed.d = g.d;
  for (size_t slot = 0; slot < g.slots(); ++slot) {
    if (g.ids[slot] < 0) continue;
    size_t to = packed.ids.size();
    if (to % kLanes == 0) packed.data.resize(packed.data.size() + g.d * kLanes, 0.0f);
    size_t from_block = slot / kLanes, from_lane = slot % kLanes, to_block = to / kLanes, to_lane = to % kLanes;
    for (size_t c = 0; c < g.d; ++c)
      packed.data[(to_block * g.d + c) * kLanes + to_lane] = g.data[(from_block * g.d + c) * kLanes + from_lane];
    packed.ids.push_back(g.ids[slot]);
    packed.rr.push_back(g.rr[slot]);
    packed.cls.push_back(g.cls[slot]);
    packed.src.push_back(g.src[slot]);
    packed.path.push_back(g.path[slot]);
    packed.exact.push_back(g.exact[slot]);
    packed.ascending = packed.ascending && (packed.ids.size() == 1 || g.ids[slot] > packed.last_id);
    packed.last_id = g.ids[slot];
    cache.where[g.ids[slot]] = Location{group_index, static_cast<uint32_t>(to)};
  }
  packed.live = packed.ids.size();
  g = std::move(packed);
}

void add_row(Cache& cache, const LoadedRow& row, bool fresh_cache = false) {
  if (!fresh_cache) remove_row(cache, row.id);
  if (!row.readable) {
    cache.bad_ids.insert(row.id);
    return;
  }
  size_t d = index::embedding_dimension(row.blob.size());
  auto [git, fresh] = cache.group_of_d.try_emplace(d, static_cast<uint32_t>(cache.groups.size()));
  if (fresh) {
    cache.groups.emplace_back();
    cache.groups.back().d = d;
  }
  uint32_t gi = git->second;
  Group& g = cache.groups[gi];
  // Dead lanes past a quarter of the group are compacted away.
  if (g.slots() >= 64 && (g.slots() - g.live) * 4 > g.slots()) compact(cache, gi);
  size_t slot = g.ids.size();
  if (slot % kLanes == 0) {
    // A load doubles (and shrinks once at its end); later appends grow by a
    // sixty-fourth, so that at most that share of the vector bytes lies unused.
    size_t need = g.data.size() + d * kLanes;
    if (!fresh_cache && need > g.data.capacity()) g.data.reserve(std::max(need, g.data.size() + g.data.size() / 64));
    g.data.resize(need, 0.0f);
  }
  size_t block = slot / kLanes, lane = slot % kLanes;
  float rr = 0.0f;
  float* column = g.data.data() + block * d * kLanes + lane;
  for (size_t c = 0; c < d; ++c) {
    float v;  // little-endian f32, as the BLOB format stores it
    std::memcpy(&v, row.blob.data() + 4 * c, 4);
    column[c * kLanes] = v;
    rr += v * v;
  }
  g.ascending = g.ascending && (g.ids.empty() || row.id > g.last_id);
  g.last_id = row.id;
  g.ids.push_back(row.id);
  g.rr.push_back(rr);
  g.cls.push_back(class_of(row.source_id));
  g.src.push_back(intern(cache, row.source_id));
  g.path.push_back(intern_path(cache, row.path));
  g.exact.push_back(row.blob.size() == 4 * d);
  ++g.live;
  cache.where[row.id] = Location{gi, static_cast<uint32_t>(slot)};
}

// The UTF-8 checks of a load's texts, off the reading thread: texts are
// copied into batches that pool tasks check while the next rows are read.
class TextChecks {
 public:
  static constexpr size_t kBatchBytes = 8u << 20;

  void add(int64_t id, std::string_view text) {
    batch_.bytes.append(text);
    batch_.rows.emplace_back(id, batch_.bytes.size());
    if (batch_.bytes.size() >= kBatchBytes) dispatch();
  }

  // Ids whose text is not valid UTF-8 (waits for every batch).
  std::vector<int64_t> invalid_ids() {
    dispatch();
    std::vector<int64_t> out;
    for (auto& pending : pending_) {
      auto ids = pending.get();
      out.insert(out.end(), ids.begin(), ids.end());
    }
    pending_.clear();
    return out;
  }

  ~TextChecks() {
    for (auto& pending : pending_) pending.wait();
  }

 private:
  struct Batch {
    std::string bytes;
    std::vector<std::pair<int64_t, size_t>> rows;  // (id, end offset)
  };

  void dispatch() {
    if (batch_.rows.empty()) return;
    auto batch = std::make_shared<Batch>(std::move(batch_));
    batch_ = Batch{};
    auto done = std::make_shared<std::promise<std::vector<int64_t>>>();
    pending_.push_back(done->get_future());
    rt::spawn([batch, done] {
      std::vector<int64_t> invalid;
      size_t begin = 0;
      for (const auto& [id, end] : batch->rows) {
        if (!utf8::is_valid(std::string_view(batch->bytes).substr(begin, end - begin))) invalid.push_back(id);
        begin = end;
      }
      done->set_value(std::move(invalid));
    });
  }

  Batch batch_;
  std::vector<std::future<std::vector<int64_t>>> pending_;
};

constexpr const char* kRowColumns = "SELECT id, source_id, path, text, embedding, start_char_offset FROM chunks";

Result<void> full_reload(sqlite::Connection& conn, Cache& cache) {
  cache.clear();
  {
    // Room for every group up front: the BLOB lengths come from the record
    // headers, without reading the vectors. (Counted here rather than with
    // GROUP BY, whose sorter would carry every BLOB through a temporary file.)
    KYV_TRY(auto sizes, conn.prepare("SELECT length(embedding) FROM chunks WHERE typeof(embedding) = 'blob'"));
    std::map<size_t, size_t> rows_of_d;
    while (true) {
      KYV_TRY(bool row, sizes.step());
      if (!row) break;
      ++rows_of_d[index::embedding_dimension(static_cast<size_t>(sizes.column_int64(0)))];
    }
    size_t total = 0;
    for (const auto& [d, n] : rows_of_d) {
      total += n;
      cache.group_of_d.emplace(d, static_cast<uint32_t>(cache.groups.size()));
      cache.groups.emplace_back();
      Group& g = cache.groups.back();
      g.d = d;
      // A sixty-fourth to spare, so the first appends after a load do not move the group.
      g.data.reserve(((n + n / 64) + kLanes - 1) / kLanes * kLanes * d);
      g.ids.reserve(n);
      g.rr.reserve(n);
      g.cls.reserve(n);
      g.src.reserve(n);
      g.path.reserve(n);
      g.exact.reserve(n);
    }
    cache.where.reserve(total);
  }
  KYV_TRY(auto stmt, conn.prepare(std::string(kRowColumns) + " ORDER BY id"));
  TextChecks checks;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    auto loaded = read_row(stmt, /*defer_text=*/true);
    add_row(cache, loaded, /*fresh_cache=*/true);
    if (loaded.readable) checks.add(loaded.id, loaded.text);
  }
  for (int64_t id : checks.invalid_ids()) {
    remove_row(cache, id);
    cache.bad_ids.insert(id);
  }
  return ok();
}

struct LogState {
  int64_t head = 0;
  int64_t schema_version = 0;
};

// The log head and schema version in this transaction; nothing when the log
// or one of its triggers is missing.
Result<std::optional<LogState>> read_log_state(sqlite::Connection& conn) {
  KYV_TRY(auto triggers, conn.query_int64(
                             "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'chunks' AND name IN "
                             "('chunks_vec_log_ai', 'chunks_vec_log_ad', 'chunks_vec_log_au')"));
  KYV_TRY(auto table, conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'chunks_vec_log'"));
  if (triggers.value_or(0) != 3 || table.value_or(0) != 1) return std::optional<LogState>();
  LogState state;
  // The AUTOINCREMENT counter keeps rising when entries are deleted.
  KYV_TRY(auto head, conn.query_int64("SELECT seq FROM sqlite_sequence WHERE name = 'chunks_vec_log'"));
  state.head = head.value_or(0);
  KYV_TRY(auto version, conn.query_int64("PRAGMA schema_version"));
  state.schema_version = version.value_or(0);
  return std::optional<LogState>(state);
}

void schedule_log_cleanup(const std::filesystem::path& db_file, int64_t upto) {
  rt::spawn([db_file, upto] {
    auto conn = doc_store::open_existing_db(db_file);
    if (!conn) return;
    (void)conn->execute("DELETE FROM chunks_vec_log WHERE seq <= ?1", upto);
  });
}

// Brings the cache to `state` inside the caller's read transaction.
Result<void> catch_up(sqlite::Connection& conn, Cache& cache, const LogState& state, const FileId& file,
                      const std::filesystem::path& db_file) {
  bool reload = !cache.loaded || cache.schema_version != state.schema_version || !(cache.file == file) ||
                cache.seq > state.head;
  if (!reload && cache.seq < state.head) {
    KYV_TRY(auto stmt, conn.prepare("SELECT chunk_id FROM chunks_vec_log WHERE seq > ?1 AND seq <= ?2 ORDER BY seq"));
    KYV_TRY_VOID(stmt.bind_all(cache.seq, state.head));
    std::vector<int64_t> changed;
    while (true) {
      KYV_TRY(bool row, stmt.step());
      if (!row) break;
      changed.push_back(stmt.column_int64(0));
    }
    // Entries missing from the range (emptied by someone else) or a reset
    // entry: nothing can be trusted.
    reload = static_cast<int64_t>(changed.size()) != state.head - cache.seq ||
             std::find(changed.begin(), changed.end(), 0) != changed.end();
    if (!reload) {
      std::sort(changed.begin(), changed.end());
      changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
      KYV_TRY(auto by_id, conn.prepare(std::string(kRowColumns) + " WHERE id = ?1"));
      for (int64_t id : changed) {
        KYV_TRY_VOID(by_id.reset());
        KYV_TRY_VOID(by_id.bind(1, id));
        KYV_TRY(bool row, by_id.step());
        if (row)
          add_row(cache, read_row(by_id));
        else
          remove_row(cache, id);
      }
    }
  }
  if (reload) {
    cache.loaded = false;
    KYV_TRY_VOID(full_reload(conn, cache));
    cache.cleaned_upto = state.head;
  }
  cache.loaded = true;
  cache.seq = state.head;
  cache.schema_version = state.schema_version;
  cache.file = file;
  if (cache.seq - cache.cleaned_upto > kLogCleanupEvery) {
    schedule_log_cleanup(db_file, cache.seq);
    cache.cleaned_upto = cache.seq;
  }
  return ok();
}

// ---- scoring -----------------------------------------------------------------

typedef float Lanes __attribute__((vector_size(64)));

// One clone per instruction set, chosen once at load time. Sanitized builds
// keep the portable form: the clone resolver runs before the sanitizer's
// runtime is up and would crash the program on start.
#if defined(KYV_SANITIZED_BUILD)
#define KYV_SIMD_CLONES
#else
#define KYV_SIMD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// Sum of floats [b, e) read 16 at a time (the floor of a scan: every byte once).
KYV_SIMD_CLONES float stream_block_sum(const float* data, size_t b,
                                                                                    size_t e) {
  Lanes acc = {};
  for (size_t i = b; i + kLanes <= e; i += kLanes) {
    Lanes v;
    std::memcpy(&v, data + i, sizeof v);
    acc = acc + v;
  }
  float s = 0.0f;
  for (size_t l = 0; l < kLanes; ++l) s += acc[l];
  return s;
}

// Dot products of 16 rows per block with the query; each lane multiplies,
// then adds, component after component (no fused multiply-add).
KYV_SIMD_CLONES void dot_blocks(const float* data, size_t d,
                                                                              const float* q, size_t b0, size_t b1,
                                                                              float* out) {
  for (size_t b = b0; b < b1; ++b) {
    Lanes acc = {};
    const float* block = data + b * d * kLanes;
    for (size_t c = 0; c < d; ++c) {
      Lanes r;
      std::memcpy(&r, block + c * kLanes, sizeof r);
      Lanes product = r * q[c];
      acc = acc + product;
    }
    std::memcpy(out + b * kLanes, &acc, sizeof acc);
  }
}

// Cosine scores of every slot of the group, on the scan pool.
std::vector<float> score_group(const Group& g, const std::vector<float>& q, float q_norm) {
  std::vector<float> scores(g.blocks() * kLanes, 0.0f);
  const size_t blocks = g.blocks();
  const size_t per_task = std::max<size_t>(1, (blocks + scan_pool::thread_count() * 4 - 1) / (scan_pool::thread_count() * 4));
  const size_t tasks = (blocks + per_task - 1) / per_task;
  scan_pool::run(tasks, [&](size_t t) {
    size_t b0 = t * per_task, b1 = std::min(blocks, b0 + per_task);
    dot_blocks(g.data.data(), g.d, q.data(), b0, b1, scores.data());
    for (size_t slot = b0 * kLanes; slot < std::min(g.slots(), b1 * kLanes); ++slot) {
      float rr = g.rr[slot];
      scores[slot] = rr == 0.0f ? 0.0f : scores[slot] / (q_norm * std::sqrt(rr));
    }
  });
  return scores;
}


// The reference's bounded top list, kept as a heap on (score, position):
// the lowest score, first position among equals, is the one replaced.
class TopList {
  struct Entry {
    float score;
    int64_t id;
  };
  // Heap order: the top is the lowest score, lowest position among equals.
  struct HeapOrder {
    const std::vector<Entry>* entries;
    bool operator()(size_t a, size_t b) const {
      auto o = std::strong_order((*entries)[a].score, (*entries)[b].score);
      if (o != 0) return o > 0;
      return a > b;
    }
  };

 public:
  explicit TopList(size_t k) : k_(k) {}
  void offer(float score, int64_t id) {
    if (k_ == 0) return;
    HeapOrder order{&entries_};
    if (entries_.size() < k_) {
      entries_.push_back({score, id});
      heap_.push_back(entries_.size() - 1);
      std::push_heap(heap_.begin(), heap_.end(), order);
      return;
    }
    size_t lowest = heap_.front();
    if (!less_total_order(entries_[lowest].score, score)) return;
    std::pop_heap(heap_.begin(), heap_.end(), order);
    entries_[lowest] = {score, id};
    std::push_heap(heap_.begin(), heap_.end(), order);
  }
  // (score, id) best first; equal scores in list position order.
  std::vector<std::pair<float, int64_t>> sorted() const {
    std::vector<std::pair<float, int64_t>> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.emplace_back(e.score, e.id);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return less_total_order(b.first, a.first); });
    return out;
  }

 private:
  size_t k_;
  std::vector<Entry> entries_;
  std::vector<size_t> heap_;
};

struct Candidate {
  int64_t id;
  float score;
  uint8_t cls;
};

// Rows of dimension d(query) that pass the threshold and `keep`, in
// ascending id (the reference's visit order).
template <class Keep>
std::vector<Candidate> passing_rows(const Cache& cache, const std::vector<float>& q, Keep&& keep) {
  std::vector<Candidate> out;
  auto it = cache.group_of_d.find(q.size());
  if (it == cache.group_of_d.end()) return out;
  const Group& g = cache.groups[it->second];
  float qq = 0.0f;
  for (float v : q) qq += v * v;
  auto scores = score_group(g, q, std::sqrt(qq));
  for (size_t slot = 0; slot < g.slots(); ++slot) {
    if (g.ids[slot] < 0 || !g.exact[slot] || scores[slot] < kScanThreshold) continue;
    if (!keep(g, slot)) continue;
    out.push_back({g.ids[slot], scores[slot], g.cls[slot]});
  }
  if (!g.ascending)
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  return out;
}


Result<std::vector<ChunkHit>> read_hits(sqlite::Connection& conn, const std::vector<std::pair<float, int64_t>>& picked) {
  std::vector<ChunkHit> hits;
  if (picked.empty()) return hits;
  KYV_TRY(auto stmt, conn.prepare("SELECT source_id, path, text, start_char_offset FROM chunks WHERE id = ?1"));
  for (const auto& [score, id] : picked) {
    KYV_TRY_VOID(stmt.reset());
    KYV_TRY_VOID(stmt.bind(1, id));
    KYV_TRY(bool row, stmt.step());
    if (!row) return fail("vector cache: a selected row is gone from its own snapshot");
    ChunkHit hit;
    KYV_TRY(hit.source_id, stmt.get_utf8_text(0));
    KYV_TRY(hit.path, stmt.get_utf8_text(1));
    KYV_TRY(hit.text, stmt.get_utf8_text(2));
    KYV_TRY(hit.start_char_offset, stmt.get_optional_int64(3));
    hit.vector_score = score;
    hit.score = score;
    hits.push_back(std::move(hit));
  }
  return hits;
}


class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite::Connection& conn) : conn_(conn) { open_ = static_cast<bool>(conn_.exec("BEGIN")); }
  ~ReadTransaction() {
    if (open_) (void)conn_.exec("ROLLBACK");
  }
  bool open() const { return open_; }

 private:
  sqlite::Connection& conn_;
  bool open_;
};

// Runs `fn(conn, cache)` on a cache at the head of one read transaction.
// `fn` answers nothing when the reference must answer instead.
template <class T, class Fn>
Result<std::optional<T>> with_current_cache(const std::filesystem::path& db_file, Fn&& fn) {
  auto cache = cache_for(db_file);
  for (int attempt = 0;; ++attempt) {
    KYV_TRY(auto conn, doc_store::open_existing_db(db_file));
    ReadTransaction tx(conn);
    if (!tx.open()) return std::optional<T>();
    auto state = read_log_state(conn);
    if (!state || !*state) return std::optional<T>();
    auto file = file_id(db_file);
    if (!file) return std::optional<T>();
    {
      std::shared_lock lock(cache->mu);
      bool same_base = cache->loaded && cache->schema_version == (*state)->schema_version && cache->file == *file;
      if (same_base && cache->seq == (*state)->head) {
        if (!cache->bad_ids.empty()) return std::optional<T>();
        KYV_TRY(auto value, fn(conn, *cache));
        return std::optional<T>(std::move(value));
      }
      // This snapshot is older than the cache: start a newer one.
      if (same_base && cache->seq > (*state)->head && attempt < 3) continue;
    }
    {
      std::unique_lock lock(cache->mu);
      auto caught = catch_up(conn, *cache, **state, *file, db_file);
      if (!caught) {
        cache->clear();
        return fail(caught.error());
      }
    }
    std::shared_lock lock(cache->mu);
    if (cache->loaded && cache->seq == (*state)->head && cache->file == *file) {
      if (!cache->bad_ids.empty()) return std::optional<T>();
      KYV_TRY(auto value, fn(conn, *cache));
      return std::optional<T>(std::move(value));
    }
  }
}

}  // namespace

Result<ThreePaths> scan_three_paths(const std::filesystem::path& db_file, const std::vector<float>& query,
                                    size_t k_memory, size_t k_entity, size_t k_document) {
  if (!query_is_usable(query)) return reference::scan_three_paths(db_file, query, k_memory, k_entity, k_document);
  KYV_TRY(auto cached, with_current_cache<ThreePaths>(db_file, [&](sqlite::Connection& conn,
                                                                   const Cache& cache) -> Result<ThreePaths> {
    TopList memory(k_memory), entity(k_entity), document(k_document);
    for (const auto& c : passing_rows(cache, query, [](const Group&, size_t) { return true; })) {
      if (c.cls == kMemoryClass)
        memory.offer(c.score, c.id);
      else if (c.cls == kEntityClass)
        entity.offer(c.score, c.id);
      else
        document.offer(c.score, c.id);
    }
    ThreePaths out;
    KYV_TRY(out.memory, read_hits(conn, memory.sorted()));
    KYV_TRY(out.entity, read_hits(conn, entity.sorted()));
    KYV_TRY(out.document, read_hits(conn, document.sorted()));
    fill_source_boosts(out.memory);
    fill_source_boosts(out.document);
    return out;
  }));
  if (!cached) return reference::scan_three_paths(db_file, query, k_memory, k_entity, k_document);
  return std::move(*cached);
}

Result<std::vector<ChunkHit>> scan_one(const std::filesystem::path& db_file, const std::vector<float>& query,
                                       const ChunkCosineScan& scan, size_t k, bool fill_source_boost) {
  if (!query_is_usable(query)) return reference::scan_one(db_file, query, scan, k, fill_source_boost);
  KYV_TRY(auto cached, with_current_cache<std::vector<ChunkHit>>(db_file, [&](sqlite::Connection& conn, const Cache& cache)
                                                                              -> Result<std::vector<ChunkHit>> {
    std::optional<std::unordered_set<int64_t>> like_ids;
    std::optional<uint32_t> wanted_source;
    if (const auto* like = std::get_if<ScanMemoryPathLike>(&scan)) {
      // SQLite's own LIKE decides, in this snapshot.
      KYV_TRY(auto stmt, conn.prepare("SELECT id FROM chunks WHERE source_id = ?1 AND path LIKE ?2"));
      KYV_TRY_VOID(stmt.bind_all(kMemorySourceId, like->pattern));
      like_ids.emplace();
      while (true) {
        KYV_TRY(bool row, stmt.step());
        if (!row) break;
        like_ids->insert(stmt.column_int64(0));
      }
    } else {
      const auto* by_id = std::get_if<ScanSourceId>(&scan);
      auto it = cache.source_index.find(by_id ? by_id->source_id : std::string(kEntitySourceId));
      if (it == cache.source_index.end()) return std::vector<ChunkHit>{};
      wanted_source = it->second;
    }
    TopList top(k);
    auto keep = [&](const Group& g, size_t slot) {
      return wanted_source ? g.src[slot] == *wanted_source : like_ids->contains(g.ids[slot]);
    };
    for (const auto& c : passing_rows(cache, query, keep)) top.offer(c.score, c.id);
    KYV_TRY(auto hits, read_hits(conn, top.sorted()));
    if (fill_source_boost) fill_source_boosts(hits);
    return hits;
  }));
  if (!cached) return reference::scan_one(db_file, query, scan, k, fill_source_boost);
  return std::move(*cached);
}

Result<std::optional<TableScores>> whole_table_scores(const std::filesystem::path& db_file,
                                                       const std::vector<float>& query,
                                                       const std::optional<std::string>& source_id) {
  return with_current_cache<TableScores>(db_file, [&](sqlite::Connection&, const Cache& cache) -> Result<TableScores> {
    TableScores out;
    std::optional<uint32_t> wanted;
    if (source_id) {
      auto it = cache.source_index.find(*source_id);
      if (it == cache.source_index.end()) return out;
      wanted = it->second;
    }
    float qq = 0.0f;
    for (float v : query) qq += v * v;
    const float q_norm = std::sqrt(qq);
    struct Scored {
      int64_t id;
      uint32_t path;
      float score;
    };
    std::vector<Scored> rows;
    bool ascending = true;
    for (const auto& g : cache.groups) {
      // Trailing bytes are ignored here: every row of the query's dimension
      // is scored; other dimensions and zero norms score 0.
      std::vector<float> scores;
      if (g.d == query.size() && !query.empty() && qq != 0.0f) scores = score_group(g, query, q_norm);
      for (size_t slot = 0; slot < g.slots(); ++slot) {
        if (g.ids[slot] < 0 || (wanted && g.src[slot] != *wanted)) continue;
        ascending = ascending && (rows.empty() || g.ids[slot] > rows.back().id);
        rows.push_back({g.ids[slot], g.path[slot], scores.empty() ? 0.0f : scores[slot]});
      }
    }
    if (!ascending)
      std::sort(rows.begin(), rows.end(), [](const Scored& a, const Scored& b) { return a.id < b.id; });
    out.paths = cache.path_names;
    out.rows.reserve(rows.size());
    for (const auto& r : rows) out.rows.emplace_back(r.path, r.score);
    return out;
  });
}

void drop_all() {
  std::vector<std::shared_ptr<Cache>> caches;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& [path, cache] : r.caches) caches.push_back(cache);
  }
  for (auto& cache : caches) {
    std::unique_lock lock(cache->mu);
    cache->clear();
  }
}

Result<Stats> stats(const std::filesystem::path& db_file) {
  KYV_TRY(auto out, with_current_cache<Stats>(db_file, [](sqlite::Connection&, const Cache& cache) -> Result<Stats> {
    Stats s;
    for (const auto& g : cache.groups) {
      s.rows += g.live;
      s.vector_bytes += g.data.capacity() * sizeof(float);
      s.total_bytes += g.data.capacity() * sizeof(float) +
                       g.ids.capacity() * (sizeof(int64_t) + sizeof(float) + 2 + sizeof(uint32_t));
    }
    s.total_bytes += cache.where.size() * (sizeof(int64_t) + sizeof(Location) + 16);
    return s;
  }));
  if (!out) return fail("the vector cache cannot serve this database");
  return *out;
}

Result<double> stream_sum(const std::filesystem::path& db_file) {
  KYV_TRY(auto out, with_current_cache<double>(db_file, [](sqlite::Connection&, const Cache& cache) -> Result<double> {
    double total = 0.0;
    for (const auto& g : cache.groups) {
      const size_t n = g.data.size();
      const size_t tasks = scan_pool::thread_count() * 4;
      std::vector<float> partial(tasks, 0.0f);
      scan_pool::run(tasks, [&](size_t t) {
        size_t b = n * t / tasks / kLanes * kLanes, e = n * (t + 1) / tasks / kLanes * kLanes;
        partial[t] = stream_block_sum(g.data.data(), b, e);
      });
      for (float p : partial) total += p;
    }
    return total;
  }));
  if (!out) return fail("the vector cache cannot serve this database");
  return *out;
}

}  // namespace kyv::vector_store::vector_cache
