// The context pack: how memory items offered for a prompt are filtered,
// ranked and fitted into a character budget, and the audit of every such
// decision, appended as one line per pack to
// <app data>/memory/context_pack_audit.jsonl and read back newest first.
//
// Producers build a `ContextPackAssembler` per call with their own budget,
// hand it their items and write the audit under their own name. No state
// survives a call; concurrent producers each append one whole line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory/namespace.h"

namespace kyv::memory::context_pack {

// Tiers in declaration order; packs order them by rank (core, working,
// archival, deep) and never take candidate items.
enum class MemoryTier : uint8_t { Working, Core, Archival, Candidate, Deep };
const char* tier_name(MemoryTier tier);
int tier_rank(MemoryTier tier);

// Sources in their order within a tier.
enum class MemorySource : uint8_t {
  TaskCard,
  SessionMemo,
  Profile,
  UserUnderstanding,
  CurrentFact,
  TopicCard,
  EntityCard,
  DocCard,
  ChatHistory,
  DeepConcept,
  Other,
};
const char* source_name(MemorySource source);

enum class DropReason { NamespaceOutOfScope, TierExcludedByDefault, BudgetExceeded };
const char* drop_reason_name(DropReason reason);

// One candidate piece of memory.
struct MemoryItem {
  MemoryNamespace ns = MemoryNamespace::owner();
  std::string id;
  std::string text;
  uint64_t cost = 0;  // characters charged; 0: the characters of `text` are counted
  float score = 0.0f;
  MemoryTier tier = MemoryTier::Core;
  MemorySource source = MemorySource::Other;

  uint64_t effective_cost() const;
};

struct AuditEntry {
  std::string namespace_key;
  std::string tier;
  std::string source;
  std::string id;
  uint64_t cost = 0;
  std::optional<std::string> reason;  // absent for included items

  // The entry of an item; no reason means the item was included.
  static AuditEntry from_item(const MemoryItem& item, std::optional<DropReason> reason);
  bool operator==(const AuditEntry&) const = default;
};

struct ContextPackAudit {
  uint64_t budget_chars = 0;
  uint64_t used_chars = 0;
  std::vector<AuditEntry> included;
  std::vector<AuditEntry> excluded;
  std::vector<AuditEntry> trimmed;
  bool operator==(const ContextPackAudit&) const = default;
};

struct ContextPack {
  std::vector<MemoryItem> items;  // included, in pack order
  ContextPackAudit audit;
};

struct ContextPackAssembler {
  uint64_t budget_chars = 0;

  // Drops items the request may not see ("namespace_out_of_scope") and
  // candidate items ("tier_excluded_by_default"), sorts the rest stably by
  // tier rank, source, score (descending; NaN equal to anything) and id
  // bytes, then fills the budget greedily: an item that does not fit is
  // trimmed ("budget_exceeded") and later, smaller items are still tried.
  ContextPack assemble(const RequestContext& context, std::vector<MemoryItem> items) const;
  // The same without the namespace test, for items already authorised.
  ContextPack assemble_preauthorized(std::vector<MemoryItem> items) const;
};

// One line of the audit file.
struct ContextPackAuditRecord {
  uint64_t ts = 0;  // epoch milliseconds
  std::string session;
  std::string producer;
  ContextPackAudit audit;
};

inline constexpr uint64_t kAuditFileMaxBytes = 1000000;
inline constexpr uint32_t kAuditReadMax = 50;

std::filesystem::path audit_file_path(const std::filesystem::path& app_data_dir);

// The file form: keys in ascending byte order at every level.
std::string audit_record_line(const ContextPackAuditRecord& record);
// The reply form: record "ts", "session", "producer", "audit"; audit
// "budget_chars", "used_chars", "included", "excluded", "trimmed"; entry
// "namespace", "tier", "source", "id", "cost", "reason" (when present).
Json to_json(const ContextPackAuditRecord& record);
// Reads one line of the file; every listed key is required ("reason" aside),
// unknown keys are ignored and a repeated key fails.
Result<ContextPackAuditRecord> parse_audit_record(std::string_view line);

// Appends {ts, session, producer (trimmed), audit}; a file already larger
// than kAuditFileMaxBytes is replaced by the new line. Never fails to the
// caller: problems are logged with the tag "context_pack_audit".
void write_context_pack_audit_for_producer(const doc_store::AppHandle& app,
                                           const std::optional<std::string>& session_id,
                                           std::string_view producer, const ContextPackAudit& audit);

// The newest records, newest first: 1 for a limit of 0, at most 50. A missing
// file gives none; unparseable lines are skipped (and logged).
Result<std::vector<ContextPackAuditRecord>> read_recent_context_pack_audit_records(const doc_store::AppHandle& app,
                                                                                  uint32_t limit);

}  // namespace kyv::memory::context_pack
