// The memory promotion ledger: one line per user decision that moves a
// memory item between tiers, appended to <app data>/memory/promotion_ledger.jsonl.
// Recording never fails the caller's operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::memory::promotion {

struct MemoryPromotionRecord {
  std::string id;
  std::string source_kind;  // "entity", "understanding", "focus"
  std::string source_id;
  std::optional<uint32_t> candidate_version;
  std::string action;  // "promoted", "rejected", "stale"
  std::string ns;
  std::string from_tier;
  std::optional<std::string> to_tier;  // "core", "archival"
  std::string actor;
  std::string reason;
  std::string created_at;
};
KYV_RECORD(MemoryPromotionRecord, KYV_FIELD(id, "id"), KYV_FIELD(source_kind, "sourceKind"),
           KYV_FIELD(source_id, "sourceId"), KYV_FIELD(candidate_version, "candidateVersion").omit_if_none(),
           KYV_FIELD(action, "action"), KYV_FIELD(ns, "namespace"), KYV_FIELD(from_tier, "fromTier"),
           KYV_FIELD(to_tier, "toTier").omit_if_none(), KYV_FIELD(actor, "actor"), KYV_FIELD(reason, "reason"),
           KYV_FIELD(created_at, "createdAt"));

struct PromotionInput {
  std::string_view source_kind;
  std::string_view source_id;
  std::string_view action;
  std::string_view ns;
  std::string_view from_tier;
  std::string_view actor;
  std::string_view reason;
  std::optional<std::string_view> to_tier;
  std::optional<uint32_t> candidate_version;
};

// Stamps `createdAt` (now) and the id "promotion-{createdAt}-{hash:016x}";
// only `sourceId` is trimmed.
MemoryPromotionRecord build_memory_promotion_record(const PromotionInput& input);
// The same at a given stamp (the builder above passes now).
MemoryPromotionRecord build_memory_promotion_record_at(const PromotionInput& input, std::string created_at);

// <app data>/memory/promotion_ledger.jsonl; creates memory/.
Result<std::filesystem::path> promotion_ledger_path(const doc_store::AppHandle& app);

// Appends one compact line under the process-wide ledger lock; a failure is
// only logged.
void record_memory_promotion(const doc_store::AppHandle& app, const MemoryPromotionRecord& record);

}  // namespace kyv::memory::promotion
