#include "memory/promotion.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "core/files.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/utf8.h"
#include "memory_paths/memory_paths.h"

namespace kyv::memory::promotion {

namespace {

std::mutex& promotion_io_lock() {
  static std::mutex mu;
  return mu;
}

void append_text(std::string& message, std::string_view text) {
  message.append(text);
  message.push_back('\xFF');
}

template <class T>
void append_le(std::string& message, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) message.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

MemoryPromotionRecord build_memory_promotion_record_at(const PromotionInput& input, std::string created_at) {
  std::string message;
  append_text(message, created_at);
  append_text(message, input.source_kind);
  append_text(message, input.source_id);
  append_le<uint64_t>(message, input.candidate_version ? 1 : 0);
  if (input.candidate_version) append_le<uint32_t>(message, *input.candidate_version);
  append_text(message, input.action);
  append_text(message, input.reason);

  MemoryPromotionRecord record;
  record.id = fmt::format("promotion-{}-{:016x}", created_at, hash::siphash_64(message));
  record.source_kind = input.source_kind;
  record.source_id = utf8::trim(input.source_id);
  record.candidate_version = input.candidate_version;
  record.action = input.action;
  record.ns = input.ns;
  record.from_tier = input.from_tier;
  if (input.to_tier) record.to_tier = std::string(*input.to_tier);
  record.actor = input.actor;
  record.reason = input.reason;
  record.created_at = std::move(created_at);
  return record;
}

MemoryPromotionRecord build_memory_promotion_record(const PromotionInput& input) {
  return build_memory_promotion_record_at(input, std::to_string(now_millis()));
}

Result<std::filesystem::path> promotion_ledger_path(const doc_store::AppHandle& app) {
  KYV_TRY(auto root, memory_root_dir(app));
  KYV_TRY_VOID(ensure_dir(root));
  return root / "promotion_ledger.jsonl";
}

void record_memory_promotion(const doc_store::AppHandle& app, const MemoryPromotionRecord& record) {
  auto append = [&]() -> Result<void> {
    std::lock_guard lock(promotion_io_lock());
    KYV_TRY(auto path, promotion_ledger_path(app));
    return files::append_jsonl(path, decode::to_json(record));
  };
  if (auto r = append(); !r) {
    log::raw(fmt::format("[memory_promotion] ledger append failed source_kind={} source_id={} action={}: {}",
                         record.source_kind, record.source_id, record.action, r.error()));
  }
}

}  // namespace kyv::memory::promotion
