#include "memory_entity/entity_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "core/log.h"
#include "core/utf8.h"
#include "memory_paths/memory_paths.h"

namespace kyv::memory {

namespace {

constexpr std::string_view kAttributePrefix = "attributes.";
constexpr size_t kPersonaLimit = 1200;
constexpr size_t kFocusLimit = 1500;
constexpr size_t kStyleLimit = 900;

bool is_person(const EntityCard& card) { return utf8::trim(card.type) == "person"; }

bool is_summary_key(std::string_view key) {
  return key == "summary" || key == "canonicalSummary" || key == "candidateSummary" || key == "canonical_summary" ||
         key == "candidate_summary";
}

}  // namespace

std::string patch_summary_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    for (const char* key : {"content", "text", "summary"}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      return it->is_string() ? it->get<std::string>() : dump_compact(value);
    }
  }
  return dump_compact(value);
}

namespace {

std::vector<std::string> texts_of(const Json& array) {
  std::vector<std::string> out;
  for (const Json& element : array)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

void propose_summary(EntityCard& card, const Json& value) {
  const std::string text(utf8::trim(patch_summary_text(value)));
  if (text.empty()) return;
  card.candidates.push_back({next_candidate_version(card), text, {}, now_iso(), "pending", {}});
}

void apply_key(EntityCard& card, const std::string& key, const Json& value) {
  if (key == "name" && value.is_string()) {
    card.name = value.get<std::string>();
  } else if (key == "type" && value.is_string()) {
    card.type = value.get<std::string>();
  } else if (key == "aliases" && value.is_array()) {
    card.aliases = texts_of(value);
  } else if (is_summary_key(key)) {
    propose_summary(card, value);
  } else if (key.starts_with(kAttributePrefix)) {
    card.attributes[key.substr(kAttributePrefix.size())] = value;
  } else if (!is_person(card)) {
    return;
  } else if (key == "tags" && value.is_array()) {
    card.tags = entity::merge_person_tags(card.tags, texts_of(value));
  } else if (key == "persona" && value.is_string()) {
    card.persona = entity::truncate_person_text_field(value.get_ref<const std::string&>(), kPersonaLimit);
  } else if (key == "focus" && value.is_string()) {
    card.focus = entity::truncate_person_text_field(value.get_ref<const std::string&>(), kFocusLimit);
  } else if (key == "style" && value.is_string()) {
    card.style = entity::truncate_person_text_field(value.get_ref<const std::string&>(), kStyleLimit);
  }
}

}  // namespace

uint32_t next_candidate_version(const EntityCard& card) {
  uint32_t base = card.canonical_version;
  if (!card.candidates.empty()) {
    base = 0;
    for (const EntityCandidate& candidate : card.candidates) base = std::max(base, candidate.version);
  }
  return base == std::numeric_limits<uint32_t>::max() ? base : base + 1;
}

void apply_entity_patch(EntityCard& card, const Json& patch) {
  if (patch.is_object()) {
    // Ascending byte order of the keys, each against the card as the earlier
    // keys left it.
    std::map<std::string, const Json*> ordered;
    for (auto it = patch.begin(); it != patch.end(); ++it) ordered.emplace(it.key(), &it.value());
    for (const auto& [key, value] : ordered) apply_key(card, key, *value);
  }
  card.status = "draft";
  card.updated_at = now_iso();
}

void add_or_replace_relation(EntityCard& card, EntityRelation relation) {
  auto existing = std::find_if(card.relations.begin(), card.relations.end(), [&](const EntityRelation& r) {
    return r.type == relation.type && r.to == relation.to;
  });
  if (existing == card.relations.end()) {
    card.relations.push_back(std::move(relation));
  } else if (relation.type != "same_as") {
    existing->label = std::move(relation.label);
  }
}

std::string normalize_relation_type(std::string_view type) {
  const std::string_view trimmed = utf8::trim(type);
  if (trimmed == "part_of" || trimmed == "same_as" || trimmed == "related_to") return std::string(trimmed);
  log::raw(fmt::format("[entity_relate] 非法关系类型「{}」，已自动降级为 related_to（合法值：{}）", trimmed,
                       "related_to | part_of | same_as"));
  return "related_to";
}

}  // namespace kyv::memory

namespace kyv::memory::entity {

std::string truncate_person_text_field(std::string_view text, size_t limit) {
  return utf8::truncate_chars(utf8::trim(text), limit);
}

std::vector<std::string> merge_person_tags(const std::vector<std::string>& existing,
                                           const std::vector<std::string>& incoming) {
  std::vector<std::string> out;
  for (const std::string& tag : existing) {
    const std::string_view trimmed = utf8::trim(tag);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  for (const std::string& tag : incoming) {
    const std::string_view trimmed = utf8::trim(tag);
    if (trimmed.empty() || std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

const EntityCard* find_person_by_name(const std::vector<EntityCard>& cards, std::string_view name) {
  const std::string key = utf8::to_lower(utf8::trim(name));
  if (key.empty()) return nullptr;
  auto same = [&](std::string_view text) { return utf8::to_lower(utf8::trim(text)) == key; };
  const EntityCard* best = nullptr;
  for (const EntityCard& card : cards) {
    if (utf8::trim(card.type) != "person") continue;
    if (!same(card.name) && std::none_of(card.aliases.begin(), card.aliases.end(), same)) continue;
    if (best == nullptr || card.updated_at > best->updated_at) best = &card;
  }
  return best;
}

}  // namespace kyv::memory::entity
