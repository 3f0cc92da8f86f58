#include "memory_entity/entity_lifecycle.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include "core/json_parse.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "memory_entity/concept_ops.h"
#include "memory_entity/entity_index.h"
#include "memory_entity/entity_patch.h"
#include "memory_entity/hooks.h"
#include "memory_paths/memory_paths.h"
#include "memory_records/entity_store.h"
#include "memory_records/hooks.h"
#include "vector_store/chunk_hit.h"
#include "vector_store/index.h"

namespace kyv::memory::entity {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameChars = 80;
constexpr size_t kQuotedNameChars = 40;
constexpr const char* kPatchNotObject = "patch 必须为 object（或可解析为对象的 JSON 字符串）";
constexpr std::array<std::string_view, 5> kSummaryKeys = {"canonical_summary", "candidate_summary", "summary",
                                                          "canonicalSummary", "candidateSummary"};

std::mutex& creation_lock() {
  static std::mutex mu;
  return mu;
}

bool refused_mark(char32_t ch) {
  switch (ch) {
    case U'*': case U'\uFF1A': case U'\uFF1B': case U'\uFF08': case U'\uFF09': case U'\u3010': case U'\u3011':
    case U'\u300C': case U'\u300D': case U'\u300E': case U'\u300F': case U'\u201C': case U'\u201D': case U'\u2192':
    case U'\u2460': case U'\u2461': case U'\u2462': case U'\u2463': case U'\u2464': case U'\u3001': case U'\u3002':
      return true;
    default:
      return false;
  }
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The sanitised id of the name, or the first "-2", "-3", ... form of it whose
// card file does not exist yet: a new card never takes another card's file.
Result<std::string> free_entity_id(const doc_store::AppHandle& app, std::string_view name) {
  const std::string base = sanitize_entity_id(name);
  std::string id = base;
  for (int n = 2;; ++n) {
    KYV_TRY(auto file, entity_file(app, id));
    if (!entry_exists(file)) return id;
    id = fmt::format("{}-{}", base, n);
  }
}

Result<Json> patch_object(const Json& patch) {
  if (patch.is_object()) return patch;
  if (patch.is_string()) {
    auto parsed = parse_json(patch.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) {
      strip_json_marks(*parsed);
      return std::move(*parsed);
    }
  }
  return fail(kPatchNotObject);
}

bool is_patch_table_key(std::string_view key) {
  static constexpr std::array<std::string_view, 7> plain = {"name", "type", "aliases", "tags",
                                                             "persona", "focus", "style"};
  return std::find(plain.begin(), plain.end(), key) != plain.end() ||
         std::find(kSummaryKeys.begin(), kSummaryKeys.end(), key) != kSummaryKeys.end() ||
         key.starts_with("attributes.");
}

bool person_name_allowed(std::string_view name) {
  if (auto slot = entity_hooks().is_valid_person_name) return slot(name);
  const size_t chars = utf8::char_count(utf8::trim(name));
  return chars >= 2 && chars <= 16;
}

void stamp(EntityCard& card) { card.updated_at = now_iso(); }

template <class T>
void append_missing(std::vector<T>& into, const T& value) {
  if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
}

// Folds the source into the target in memory (names, attributes, relations,
// source references, the stacked definition, facts).
void fold_into(EntityCard& target, const EntityCard& source, const std::string& now) {
  append_missing(target.aliases, source.name);
  for (const std::string& alias : source.aliases) append_missing(target.aliases, alias);
  for (const auto& [key, value] : source.attributes) target.attributes.try_emplace(key, value);
  for (const EntityRelation& relation : source.relations) {
    if (relation.to != target.entity_id) add_or_replace_relation(target, relation);
  }
  for (const EntitySourceRef& ref : source.source_refs) {
    const bool held = std::any_of(target.source_refs.begin(), target.source_refs.end(),
                                  [&](const EntitySourceRef& r) { return r.doc_id == ref.doc_id; });
    if (!held) target.source_refs.push_back(ref);
  }
  const std::string stacked = build_entity_merge_stacked_summary(source, target);
  if (!utf8::trim(stacked).empty() && !entity_has_duplicate_summary(target, stacked)) {
    ConceptSimilarRef back{source.entity_id, source.name, 1.0f, "merge",
                           fmt::format("entity_merge from {}", source.entity_id), now};
    push_concept_pending_candidate(target, stacked, "entity_merge", now, {std::move(back)});
  }
  merge_entity_facts_into_target(target, source);
  target.updated_at = now;
}

// Removes the links other cards hold to a deleted card, each under its own
// lock and re-loaded, written and re-indexed only when something changed.
Result<void> unlink_deleted(const doc_store::AppHandle& app, const std::string& deleted_id) {
  invalidate_entity_list_cache();
  KYV_TRY(auto shared, list_entity_cards_shared(app));
  for (const EntityCard& listed : *shared) {
    if (listed.entity_id == deleted_id) continue;
    const bool linked = listed.successor_id == deleted_id ||
                        std::any_of(listed.relations.begin(), listed.relations.end(),
                                    [&](const EntityRelation& r) { return r.to == deleted_id; });
    if (!linked) continue;
    auto lock = lock_entity_card(app, listed.entity_id);
    auto card = load_entity(app, listed.entity_id);
    if (!card) continue;  // gone meanwhile
    const size_t before = card->relations.size();
    std::erase_if(card->relations, [&](const EntityRelation& r) { return r.to == deleted_id; });
    bool changed = card->relations.size() != before;
    if (card->successor_id == deleted_id) {
      card->successor_id.reset();
      changed = true;
    }
    if (!changed) continue;
    stamp(*card);
    KYV_TRY_VOID(write_entity(app, *card));
    schedule_entity_card_index(app, *card);
  }
  return ok();
}

}  // namespace

std::optional<std::string> validate_entity_name(std::string_view name) {
  if (utf8::char_count(name) > kMaxNameChars) return "过长";
  if (name.find_first_of("\n\r\t") != std::string_view::npos) return "含换行/制表符";
  for (char32_t ch : utf8::chars(name)) {
    if (refused_mark(ch)) return "含指令性标点/符号";
  }
  if (utf8::to_ascii_lower(name).find("entity-") != std::string::npos) return "含 entity 标识残片";
  static constexpr std::array<std::string_view, 8> function_words = {"以",   "实体",   "标识",   "创建",
                                                                     "新建", "的实体", "请执行", "任务要点"};
  if (std::find(function_words.begin(), function_words.end(), name) != function_words.end()) return "纯指令虚词";
  return std::nullopt;
}

Result<EntityCard> entity_create(const doc_store::AppHandle& app, const std::string& name, const std::string& type,
                                 const std::optional<std::vector<std::string>>& aliases,
                                 const std::optional<std::string>& canonical_summary,
                                 const std::optional<std::map<std::string, Json>>& attributes) {
  const std::string trimmed(utf8::trim(name));
  if (trimmed.empty()) return fail("实体名称不能为空");
  if (auto reason = validate_entity_name(trimmed)) {
    return fail(fmt::format("实体名称疑似指令/碎片文本，拒绝创建（{}）：'{}'。请用干净的实体名（如 AFWERX），定义放入 canonical_summary。",
                            *reason, utf8::truncate_chars(trimmed, kQuotedNameChars)));
  }
  std::lock_guard creation(creation_lock());
  KYV_TRY(auto shared, list_entity_cards_shared(app));
  for (const EntityCard& card : *shared) {
    const bool same = utf8::eq_ignore_ascii_case(card.name, trimmed) ||
                      std::any_of(card.aliases.begin(), card.aliases.end(),
                                  [&](const std::string& alias) { return utf8::eq_ignore_ascii_case(alias, trimmed); });
    if (same) return card;
  }
  EntityCard card;
  KYV_TRY(card.entity_id, free_entity_id(app, trimmed));
  card.name = trimmed;
  card.aliases = aliases.value_or(std::vector<std::string>{});
  const std::string_view kind = utf8::trim(type);
  card.type = kind.empty() ? "concept" : std::string(kind);
  card.status = "draft";
  card.origin = "user_created";
  card.canonical_summary = canonical_summary ? std::string(utf8::trim(*canonical_summary)) : "";
  if (attributes) card.attributes = *attributes;
  card.created_at = now_iso();
  card.updated_at = now_iso();
  KYV_TRY_VOID(write_entity(app, card));
  schedule_entity_card_index(app, card);
  return card;
}

Result<EntityCard> person_upsert_by_name(const doc_store::AppHandle& app, const std::string& name, const Json& patch) {
  const std::string trimmed(utf8::trim(name));
  if (trimmed.empty()) return fail("人名不能为空");
  if (!person_name_allowed(trimmed)) return fail("人名无效：须为短专名，不能是组织/产品句式或话题卡泄漏");
  KYV_TRY(auto object, patch_object(patch));
  std::lock_guard creation(creation_lock());
  KYV_TRY(auto shared, list_entity_cards_shared(app));
  EntityCard card;
  EntityCardLock lock;
  if (const EntityCard* found = find_person_by_name(*shared, trimmed)) {
    lock = lock_entity_card(app, found->entity_id);
    KYV_TRY(card, load_entity(app, found->entity_id));
  } else {
    KYV_TRY(card.entity_id, free_entity_id(app, trimmed));
    card.name = trimmed;
    card.type = "person";
    card.status = "draft";
    card.origin = "person_upsert";
    card.created_at = now_iso();
    card.updated_at = now_iso();
  }
  apply_entity_patch(card, object);
  card.status = "confirmed";
  stamp(card);
  KYV_TRY_VOID(write_entity(app, card));
  schedule_entity_card_index(app, card);
  return card;
}

std::optional<std::string> extract_summary_from_patch(const Json& patch) {
  if (!patch.is_object()) return std::nullopt;
  for (std::string_view key : kSummaryKeys) {
    auto it = patch.find(std::string(key));
    if (it == patch.end()) continue;
    std::string text = patch_summary_text(*it);
    if (!utf8::trim(text).empty()) return text;
  }
  return std::nullopt;
}

Result<EntityCard> entity_update(const doc_store::AppHandle& app, const std::string& entity_id, const Json& patch) {
  auto lock = lock_entity_card(app, entity_id);
  KYV_TRY(auto card, load_entity(app, entity_id));
  KYV_TRY(auto object, patch_object(patch));
  if (auto summary = extract_summary_from_patch(object)) {
    const bool repeats =
        (!utf8::trim(card.canonical_summary).empty() && same_text_for_concept_candidate(card.canonical_summary, *summary)) ||
        std::any_of(card.candidates.begin(), card.candidates.end(), [&](const EntityCandidate& c) {
          return c.status == "pending" && same_text_for_concept_candidate(c.summary, *summary);
        });
    if (repeats) {
      // The repeated summary goes; the rest of the patch still applies.
      for (std::string_view key : kSummaryKeys) object.erase(std::string(key));
      bool any_left = false;
      for (auto it = object.begin(); it != object.end(); ++it) any_left = any_left || is_patch_table_key(it.key());
      if (!any_left) return card;
    }
  }
  apply_entity_patch(card, object);
  if (utf8::trim(card.type) == "person") card.status = "confirmed";
  stamp(card);
  KYV_TRY_VOID(write_entity(app, card));
  schedule_entity_card_index(app, card);
  return card;
}

Result<void> entity_delete(const doc_store::AppHandle& app, const std::string& entity_id) {
  std::string deleted_id;
  {
    auto lock = lock_entity_card(app, entity_id);
    KYV_TRY(auto card, load_entity(app, entity_id));
    deleted_id = card.entity_id;
    KYV_TRY(auto file, entity_file(app, entity_id));
    KYV_TRY(auto rel_path, entity_rel_path_from_file(app, file));
    KYV_TRY_VOID(vector_store::remove_indexed_path(app, vector_store::kEntitySourceId, rel_path));
    std::error_code ec;
    if (!fs::remove(file, ec) && ec) return fail(os_error_text(ec));
  }
  // Peers hear of the deletion only once it happened here.
  if (auto tombstone = entity_store_hooks().on_entity_tombstone) tombstone(app, deleted_id, now_iso());
  return unlink_deleted(app, deleted_id);
}

Result<EntityCard> entity_merge(const doc_store::AppHandle& app, const std::string& source_id,
                                const std::string& target_id) {
  if (source_id == target_id) return fail("不能合并同一实体");
  EntityCard target;
  std::string source_entity;
  {
    // Both cards locked in byte order of their file names, so two merges of
    // one pair in opposite directions cannot wait on each other.
    KYV_TRY(auto source_file, entity_file(app, source_id));
    KYV_TRY(auto target_file, entity_file(app, target_id));
    const bool source_first = source_file.filename().string() <= target_file.filename().string();
    EntityCardLock first = lock_entity_card(app, source_first ? source_id : target_id);
    EntityCardLock second;
    if (source_file.filename() != target_file.filename())
      second = lock_entity_card(app, source_first ? target_id : source_id);
    KYV_TRY(auto source, load_entity(app, source_id));
    KYV_TRY(target, load_entity(app, target_id));
    if (source.status == "deprecated" || source.successor_id) return fail("源实体已废弃，无法再次合并");
    if (target.status == "deprecated") return fail("目标实体已废弃，不能作为合并目标");
    fold_into(target, source, now_iso());
    KYV_TRY_VOID(write_entity(app, target));
    source_entity = source.entity_id;
  }
  schedule_entity_card_index(app, target);
  KYV_TRY_VOID(entity_delete(app, source_entity));
  return target;
}

Result<EntityCard> entity_deprecate(const doc_store::AppHandle& app, const std::string& entity_id,
                                    const std::optional<std::string>& successor_id) {
  auto lock = lock_entity_card(app, entity_id);
  KYV_TRY(auto card, load_entity(app, entity_id));
  card.status = "deprecated";
  card.successor_id = successor_id;
  stamp(card);
  KYV_TRY_VOID(write_entity(app, card));
  schedule_entity_card_index(app, card);
  return card;
}

}  // namespace kyv::memory::entity
