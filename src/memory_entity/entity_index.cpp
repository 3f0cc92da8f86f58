#include "memory_entity/entity_index.h"

#include <fmt/format.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ai_config/embeddings.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/sqlite_util.h"
#include "doc_store/app_db.h"
#include "md_embed_chunk/md_embed_chunk.h"
#include "memory_paths/memory_paths.h"
#include "memory_paths/memory_progress.h"
#include "memory_records/entity_store.h"
#include "vector_store/chunk_hit.h"
#include "vector_store/index.h"
#include "vector_store/storage.h"

namespace kyv::memory {

namespace {

constexpr size_t kChunkMaxChars = 500;
constexpr size_t kChunkOverlapChars = 50;
constexpr const char* kReindexTask = "entity_reindex_all";
constexpr const char* kNoCardsMessage = "没有可重建的实体卡片。";

void add_saturating(uint32_t& counter) {
  if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
}

uint32_t saturated(size_t n) {
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

void emit(const doc_store::AppHandle& app, std::string phase, uint32_t current, uint32_t total,
          std::optional<std::string> item, std::optional<std::string> message) {
  emit_memory_progress(app, {kReindexTask, std::move(phase), current, total, std::move(item), std::move(message)});
}

}  // namespace

bool entity_index_snapshot_is_current(const EntityCard& snapshot, const EntityCard& on_disk) {
  return snapshot.entity_id == on_disk.entity_id && snapshot.updated_at == on_disk.updated_at &&
         entity_to_search_text(snapshot) == entity_to_search_text(on_disk);
}

Result<void> index_entity_card(const doc_store::AppHandle& app, const EntityCard& card) {
  KYV_TRY(auto file, entity_file(app, card.entity_id));
  KYV_TRY(auto rel_path, entity_rel_path_from_file(app, file));
  auto chunks = md_embed_chunk::chunk_markdown_for_embed(entity_to_search_text(card), kChunkMaxChars,
                                                         kChunkOverlapChars);
  if (chunks.empty()) return ok();
  KYV_TRY(auto vectors, ai_config::embed(app, chunks));

  // The card may have changed or gone while the vectors were computed. Its
  // writers hold the card lock from load to write, so holding it from this
  // check to the replacement keeps an older text from landing after a newer.
  auto lock = lock_entity_card(app, card.entity_id);
  auto current = load_entity(app, card.entity_id);
  if (!current || !entity_index_snapshot_is_current(card, *current)) return ok();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  return vector_store::index::replace_rows_without_offsets(conn, vector_store::kEntitySourceId, rel_path, chunks,
                                                           vectors);
}

void schedule_entity_card_index(const doc_store::AppHandle& app, EntityCard card) {
  rt::spawn([app, card = std::move(card)] {
    if (auto r = index_entity_card(app, card); !r) {
      log::raw(fmt::format("schedule_entity_card_index: 向量索引更新失败 entity_id={}: {}", card.entity_id, r.error()));
    }
  });
}

Result<uint32_t> prune_orphaned_entity_chunks(const doc_store::AppHandle& app) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto data_dir, doc_store::resolve_app_data_dir(app));
  const std::filesystem::path base = data_dir / "memory";
  KYV_TRY(auto stmt, conn.prepare("SELECT DISTINCT path FROM chunks WHERE source_id = ?1 AND path IS NOT NULL"));
  KYV_TRY_VOID(stmt.bind_all(std::string(vector_store::kEntitySourceId)));
  KYV_TRY(auto paths, sqlite::collect_texts(stmt));
  stmt = {};
  uint32_t removed = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(base / path, ec)) continue;
    KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2",
                              std::string(vector_store::kEntitySourceId), path));
    add_saturating(removed);
  }
  return removed;
}

Json to_json(const EntityReindexSummary& summary) {
  Json out = Json::object();
  out["total"] = summary.total;
  out["indexed"] = summary.indexed;
  out["failed"] = summary.failed;
  out["prunedOrphans"] = summary.pruned_orphans;
  return out;
}

Result<EntityReindexSummary> reindex_all_entity_cards(const doc_store::AppHandle& app) {
  EntityReindexSummary summary;
  if (auto pruned = prune_orphaned_entity_chunks(app); pruned) {
    summary.pruned_orphans = *pruned;
    if (*pruned > 0) log::raw(fmt::format("[entity_reindex_all] pruned {} orphaned entity chunk path(s)", *pruned));
  }
  KYV_TRY(auto shared, list_entity_cards_shared(app));
  const std::vector<EntityCard> cards = *shared;
  summary.total = saturated(cards.size());
  emit(app, "start", 0, summary.total, std::nullopt,
       cards.empty() ? kNoCardsMessage : fmt::format("准备重建 {} 个实体卡片向量索引。", summary.total));

  // One pass over many cards: merge the full-text index when it ends.
  const auto pass = vector_store::storage::begin_chunk_write_pass(app);
  uint32_t position = 0;
  for (const EntityCard& card : cards) {
    add_saturating(position);
    emit(app, "running", position, summary.total, card.entity_id, std::nullopt);
    if (auto r = index_entity_card(app, card); r) {
      add_saturating(summary.indexed);
    } else {
      add_saturating(summary.failed);
      log::raw(fmt::format("entity_reindex_all {}: {}", card.entity_id, r.error()));
    }
  }
  if (pass) vector_store::storage::end_chunk_write_pass(app, *pass);

  emit(app, "done", summary.total, summary.total, std::nullopt,
       cards.empty() ? kNoCardsMessage
                     : fmt::format("实体向量重建完成：成功 {} / 总计 {}（失败 {}，清理孤儿路径 {}）。", summary.indexed,
                                   summary.total, summary.failed, summary.pruned_orphans));
  return summary;
}

void schedule_entity_reindex_all(const doc_store::AppHandle& app) {
  rt::spawn([app] {
    auto r = reindex_all_entity_cards(app);
    if (r) {
      log::raw(fmt::format("[schedule_entity_reindex_all] done total={} indexed={} failed={} pruned={}", r->total,
                           r->indexed, r->failed, r->pruned_orphans));
    } else {
      log::raw(fmt::format("schedule_entity_reindex_all: {}", r.error()));
    }
  });
}

}  // namespace kyv::memory
