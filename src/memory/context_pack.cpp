#include "memory/context_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/files.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::memory::context_pack {

namespace {

constexpr std::string_view kLogTag = "context_pack_audit";

}  // namespace

const char* tier_name(MemoryTier tier) {
  switch (tier) {
    case MemoryTier::Working: return "working";
    case MemoryTier::Core: return "core";
    case MemoryTier::Archival: return "archival";
    case MemoryTier::Candidate: return "candidate";
    case MemoryTier::Deep: return "deep";
  }
  return "working";
}

int tier_rank(MemoryTier tier) {
  switch (tier) {
    case MemoryTier::Core: return 0;
    case MemoryTier::Working: return 1;
    case MemoryTier::Archival: return 2;
    case MemoryTier::Deep: return 3;
    case MemoryTier::Candidate: return 9;
  }
  return 9;
}

const char* source_name(MemorySource source) {
  static constexpr const char* kNames[] = {"task_card",   "session_memo", "profile",  "user_understanding",
                                           "current_fact", "topic_card",  "entity_card", "doc_card",
                                           "chat_history", "deep_concept", "other"};
  return kNames[static_cast<size_t>(source)];
}

const char* drop_reason_name(DropReason reason) {
  switch (reason) {
    case DropReason::NamespaceOutOfScope: return "namespace_out_of_scope";
    case DropReason::TierExcludedByDefault: return "tier_excluded_by_default";
    case DropReason::BudgetExceeded: return "budget_exceeded";
  }
  return "budget_exceeded";
}

uint64_t MemoryItem::effective_cost() const { return cost != 0 ? cost : utf8::char_count(text); }

AuditEntry AuditEntry::from_item(const MemoryItem& item, std::optional<DropReason> reason) {
  AuditEntry entry;
  entry.namespace_key = item.ns.as_key();
  entry.tier = tier_name(item.tier);
  entry.source = source_name(item.source);
  entry.id = item.id;
  entry.cost = item.effective_cost();
  if (reason) entry.reason = drop_reason_name(*reason);
  return entry;
}

// ---- assembly -----------------------------------------------------------

namespace {

// Strict "a before b"; a NaN score is equal to every score.
bool ranks_before(const MemoryItem& a, const MemoryItem& b) {
  const int rank_a = tier_rank(a.tier), rank_b = tier_rank(b.tier);
  if (rank_a != rank_b) return rank_a < rank_b;
  if (a.source != b.source) return a.source < b.source;
  if (!std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score) return a.score > b.score;
  return a.id < b.id;
}

ContextPack assemble_items(uint64_t budget_chars, const RequestContext* context, std::vector<MemoryItem> items) {
  ContextPack pack;
  pack.audit.budget_chars = budget_chars;
  std::vector<MemoryItem> kept;
  kept.reserve(items.size());
  for (auto& item : items) {
    if (context != nullptr && !item.ns.visible_in(*context)) {
      pack.audit.excluded.push_back(AuditEntry::from_item(item, DropReason::NamespaceOutOfScope));
    } else if (item.tier == MemoryTier::Candidate) {
      pack.audit.excluded.push_back(AuditEntry::from_item(item, DropReason::TierExcludedByDefault));
    } else {
      kept.push_back(std::move(item));
    }
  }
  std::stable_sort(kept.begin(), kept.end(), ranks_before);
  uint64_t used = 0;
  for (auto& item : kept) {
    const uint64_t cost = item.effective_cost();
    // Written so that it cannot overflow: used <= budget always holds.
    if (cost > budget_chars - used) {
      pack.audit.trimmed.push_back(AuditEntry::from_item(item, DropReason::BudgetExceeded));
      continue;
    }
    used += cost;
    pack.audit.included.push_back(AuditEntry::from_item(item, std::nullopt));
    pack.items.push_back(std::move(item));
  }
  pack.audit.used_chars = used;
  return pack;
}

}  // namespace

ContextPack ContextPackAssembler::assemble(const RequestContext& context, std::vector<MemoryItem> items) const {
  return assemble_items(budget_chars, &context, std::move(items));
}

ContextPack ContextPackAssembler::assemble_preauthorized(std::vector<MemoryItem> items) const {
  return assemble_items(budget_chars, nullptr, std::move(items));
}

// ---- record forms -------------------------------------------------------

namespace {

SortedJson entry_file_json(const AuditEntry& entry) {
  SortedJson out = SortedJson::object();
  out["cost"] = entry.cost;
  out["id"] = entry.id;
  out["namespace"] = entry.namespace_key;
  if (entry.reason) out["reason"] = *entry.reason;
  out["source"] = entry.source;
  out["tier"] = entry.tier;
  return out;
}

template <class J, class F>
J entries_json(const std::vector<AuditEntry>& entries, F&& one) {
  J out = J::array();
  for (const auto& entry : entries) out.push_back(one(entry));
  return out;
}

Json entry_reply_json(const AuditEntry& entry) {
  Json out = Json::object();
  out["namespace"] = entry.namespace_key;
  out["tier"] = entry.tier;
  out["source"] = entry.source;
  out["id"] = entry.id;
  out["cost"] = entry.cost;
  if (entry.reason) out["reason"] = *entry.reason;
  return out;
}

// Field readers for the file form; every failure names the field.
Result<const Json*> field(const Json& object, std::string_view key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return fail(fmt::format("missing field `{}` in {}", key, where));
  return &*it;
}

Result<void> object_check(const Json& value, std::string_view where) {
  if (!value.is_object()) return fail(fmt::format("{} is not an object", where));
  if (const Json* repeated = duplicate_keys_of(value); repeated && !repeated->empty()) {
    return fail(fmt::format("duplicate field `{}` in {}", (*repeated)[0].get<std::string>(), where));
  }
  return ok();
}

Result<uint64_t> read_u64(const Json& object, std::string_view key, std::string_view where) {
  KYV_TRY(const Json* value, field(object, key, where));
  if (!value->is_number_unsigned()) return fail(fmt::format("field `{}` in {} is not an unsigned integer", key, where));
  return value->get<uint64_t>();
}

Result<std::string> read_string(const Json& object, std::string_view key, std::string_view where) {
  KYV_TRY(const Json* value, field(object, key, where));
  if (!value->is_string()) return fail(fmt::format("field `{}` in {} is not a string", key, where));
  return value->get<std::string>();
}

Result<AuditEntry> read_entry(const Json& value) {
  KYV_TRY_VOID(object_check(value, "entry"));
  AuditEntry entry;
  KYV_TRY(entry.namespace_key, read_string(value, "namespace", "entry"));
  KYV_TRY(entry.tier, read_string(value, "tier", "entry"));
  KYV_TRY(entry.source, read_string(value, "source", "entry"));
  KYV_TRY(entry.id, read_string(value, "id", "entry"));
  KYV_TRY(entry.cost, read_u64(value, "cost", "entry"));
  if (auto it = value.find("reason"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return fail("field `reason` in entry is not a string");
    entry.reason = it->get<std::string>();
  }
  return entry;
}

Result<std::vector<AuditEntry>> read_entries(const Json& audit, std::string_view key) {
  KYV_TRY(const Json* list, field(audit, key, "audit"));
  if (!list->is_array()) return fail(fmt::format("field `{}` in audit is not an array", key));
  std::vector<AuditEntry> entries;
  for (const Json& value : *list) {
    KYV_TRY(auto entry, read_entry(value));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::filesystem::path audit_file_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "memory" / "context_pack_audit.jsonl";
}

std::string audit_record_line(const ContextPackAuditRecord& record) {
  SortedJson audit = SortedJson::object();
  audit["budget_chars"] = record.audit.budget_chars;
  audit["excluded"] = entries_json<SortedJson>(record.audit.excluded, entry_file_json);
  audit["included"] = entries_json<SortedJson>(record.audit.included, entry_file_json);
  audit["trimmed"] = entries_json<SortedJson>(record.audit.trimmed, entry_file_json);
  audit["used_chars"] = record.audit.used_chars;
  SortedJson out = SortedJson::object();
  out["audit"] = std::move(audit);
  out["producer"] = record.producer;
  out["session"] = record.session;
  out["ts"] = record.ts;
  return dump_compact(out);
}

Json to_json(const ContextPackAuditRecord& record) {
  Json audit = Json::object();
  audit["budget_chars"] = record.audit.budget_chars;
  audit["used_chars"] = record.audit.used_chars;
  audit["included"] = entries_json<Json>(record.audit.included, entry_reply_json);
  audit["excluded"] = entries_json<Json>(record.audit.excluded, entry_reply_json);
  audit["trimmed"] = entries_json<Json>(record.audit.trimmed, entry_reply_json);
  Json out = Json::object();
  out["ts"] = record.ts;
  out["session"] = record.session;
  out["producer"] = record.producer;
  out["audit"] = std::move(audit);
  return out;
}

Result<ContextPackAuditRecord> parse_audit_record(std::string_view line) {
  KYV_TRY(Json value, parse_json(line));
  KYV_TRY_VOID(object_check(value, "record"));
  ContextPackAuditRecord record;
  KYV_TRY(record.ts, read_u64(value, "ts", "record"));
  KYV_TRY(record.session, read_string(value, "session", "record"));
  KYV_TRY(record.producer, read_string(value, "producer", "record"));
  KYV_TRY(const Json* audit, field(value, "audit", "record"));
  KYV_TRY_VOID(object_check(*audit, "audit"));
  KYV_TRY(record.audit.budget_chars, read_u64(*audit, "budget_chars", "audit"));
  KYV_TRY(record.audit.used_chars, read_u64(*audit, "used_chars", "audit"));
  KYV_TRY(record.audit.included, read_entries(*audit, "included"));
  KYV_TRY(record.audit.excluded, read_entries(*audit, "excluded"));
  KYV_TRY(record.audit.trimmed, read_entries(*audit, "trimmed"));
  return record;
}

// ---- the audit file -----------------------------------------------------

namespace {

uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

}  // namespace

void write_context_pack_audit_for_producer(const doc_store::AppHandle& app,
                                           const std::optional<std::string>& session_id,
                                           std::string_view producer, const ContextPackAudit& audit) {
  auto dir = doc_store::resolve_app_data_dir(app);
  if (!dir) return;
  const std::filesystem::path file = audit_file_path(*dir);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    log::linef(kLogTag, "mkdir failed: {}", ec.message());
    return;
  }

  ContextPackAuditRecord record;
  record.ts = now_millis();
  record.session = session_id.value_or("");
  record.producer = std::string(utf8::trim(producer));
  record.audit = audit;
  std::string line;
  try {
    line = audit_record_line(record);
  } catch (const std::exception& e) {
    log::linef(kLogTag, "serialize failed: {}", e.what());
    return;
  }
  line.push_back('\n');

  // The file is kept near the size limit by starting over once it is past it.
  struct stat st{};
  const bool too_big = ::stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kAuditFileMaxBytes;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (too_big ? O_TRUNC : O_APPEND);
  const int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) {
    log::linef(kLogTag, "open failed: {}", std::strerror(errno));
    return;
  }
  if (auto written = write_all(fd, line); !written) log::linef(kLogTag, "write failed: {}", written.error());
  ::close(fd);
}

Result<std::vector<ContextPackAuditRecord>> read_recent_context_pack_audit_records(const doc_store::AppHandle& app,
                                                                                  uint32_t limit) {
  const uint32_t wanted = limit == 0 ? 1 : std::min(limit, kAuditReadMax);
  KYV_TRY(auto dir, doc_store::resolve_app_data_dir(app));
  const std::filesystem::path file = audit_file_path(dir);
  std::vector<ContextPackAuditRecord> records;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return records;
  KYV_TRY(std::string text, files::read_file(file));
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");

  size_t end = text.size();
  while (records.size() < wanted && end > 0) {
    // The line ending at `end` (exclusive), after the line feed before it.
    const size_t newline = text.rfind('\n', end - 1);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string_view line(text.data() + start, end - start);
    end = newline == std::string::npos ? 0 : newline;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim(line);
    if (line.empty()) continue;
    auto record = parse_audit_record(line);
    if (!record) {
      log::linef(kLogTag, "skip bad line: {}", record.error());
      continue;
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace kyv::memory::context_pack
