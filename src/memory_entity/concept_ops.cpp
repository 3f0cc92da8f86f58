#include "memory_entity/concept_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "core/utf8.h"
#include "memory_entity/entity_patch.h"
#include "memory_records/entity_store.h"

namespace kyv::memory::entity {

namespace {

constexpr float kAliasMergeScore = 0.62f;
constexpr size_t kMinCharsForBigrams = 12;
constexpr double kMinLengthRatio = 0.8;
constexpr double kMinDice = 0.86;
constexpr uint32_t kDefaultRecentLimit = 20;
constexpr uint32_t kMaxRecentLimit = 200;

void add_saturating(uint32_t& counter) {
  if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
}

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

bool is_pending(const EntityCandidate& candidate) { return candidate.status == "pending"; }

// The label an item's relation reads as: "duplicate", "related" or "new".
std::string kind_label(std::string_view relation) {
  const std::string lowered = utf8::to_lower(utf8::trim(relation));
  if (lowered == "dup" || lowered == "same" || lowered == "duplicate") return "duplicate";
  if (lowered == "related" || lowered == "similar") return "related";
  return "new";
}

const ConceptPrescreenItem* prescreen_match(const ConceptExtractLlmItem& item,
                                            const std::vector<ConceptPrescreenItem>& prescreen) {
  const std::string_view wanted = utf8::trim(item.similar_to_name);
  if (wanted.empty()) return nullptr;
  for (const ConceptPrescreenItem& candidate : prescreen) {
    if (utf8::eq_ignore_ascii_case(candidate.name, wanted)) return &candidate;
  }
  return nullptr;
}

bool names_or_aliases_match(const EntityCard& card, std::string_view name) {
  if (utf8::eq_ignore_ascii_case(card.name, name)) return true;
  return std::any_of(card.aliases.begin(), card.aliases.end(),
                     [&](const std::string& alias) { return utf8::eq_ignore_ascii_case(alias, name); });
}

// The lower-cased letters and digits of a text, one code point each.
std::u32string alphanumeric_lowered(std::string_view text) {
  const std::string lowered = utf8::to_lower(text);
  std::u32string out;
  for (char32_t ch : utf8::chars(lowered)) {
    if (utf8::is_alphabetic(ch) || utf8::is_numeric(ch)) out.push_back(ch);
  }
  return out;
}

std::unordered_set<uint64_t> bigrams(const std::u32string& chars) {
  std::unordered_set<uint64_t> out;
  for (size_t i = 0; i + 1 < chars.size(); ++i) out.insert((uint64_t(chars[i]) << 32) | uint64_t(chars[i + 1]));
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (char32_t ch : utf8::chars(text)) out.push_back(ch);
  return out;
}

// D: an alias merge of a "duplicate" item into its prescreen match. True when
// the item is done (merged or skipped).
bool try_alias_merge(std::vector<EntityCard>& cards, const ConceptExtractLlmItem& item, std::string_view name,
                     std::string_view summary, const ConceptPrescreenItem& match, std::string_view source_doc,
                     std::string_view stamp, ConceptApplyOutcome& out) {
  const std::string_view similar_name = utf8::trim(item.similar_to_name);
  const bool confirmed = match.score >= kAliasMergeScore || names_share_strong_token(name, match.name) ||
                         (!similar_name.empty() && names_share_strong_token(name, similar_name));
  if (!confirmed) return false;
  auto card = std::find_if(cards.begin(), cards.end(),
                           [&](const EntityCard& c) { return c.entity_id == match.entity_id; });
  if (card == cards.end()) return false;
  if (card->type != "concept" || entity_has_duplicate_summary(*card, summary)) {
    add_saturating(out.skipped);
    return true;
  }
  if (!names_or_aliases_match(*card, name)) card->aliases.emplace_back(name);
  push_concept_pending_candidate(*card, std::string(summary), std::string(source_doc), std::string(stamp),
                                 {build_concept_similar_ref(match, "duplicate", item.reason, std::string(stamp))});
  add_saturating(out.extracted);
  add_saturating(out.updated_entities);
  out.touched_entity_ids.push_back(card->entity_id);
  return true;
}

EntityCard new_concept_card(std::string id, std::string name, std::string summary, std::string source_doc,
                            std::string stamp, std::vector<ConceptSimilarRef> similar_to) {
  EntityCard card;
  card.entity_id = std::move(id);
  card.name = std::move(name);
  card.type = "concept";
  card.status = "draft";
  card.origin = "concept_candidate_extract";
  card.candidates.push_back({1, std::move(summary), {std::move(source_doc)}, stamp, "pending", std::move(similar_to)});
  card.created_at = stamp;
  card.updated_at = std::move(stamp);
  return card;
}

}  // namespace

ConceptSimilarRef build_concept_similar_ref(const ConceptPrescreenItem& item, std::string relation,
                                            std::string reason, std::string stamp) {
  return {item.entity_id, item.name, item.score, std::move(relation), std::move(reason), std::move(stamp)};
}

void push_concept_pending_candidate(EntityCard& card, std::string summary, std::string source_doc,
                                    std::string stamp, std::vector<ConceptSimilarRef> similar_to) {
  card.candidates.push_back({next_candidate_version(card), std::move(summary), {std::move(source_doc)}, stamp, "pending",
                             std::move(similar_to)});
  if (card.status != "confirmed") card.status = "draft";
  card.updated_at = std::move(stamp);
}

std::string normalize_summary_for_diff(std::string_view text) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += piece;
    piece.clear();
  };
  for (auto it = utf8::chars(text).begin(); it != utf8::chars(text).end(); ++it) {
    if (it.valid() && utf8::is_whitespace(*it)) {
      flush();
    } else {
      piece.append(text.substr(it.offset(), it.size()));
    }
  }
  flush();
  return out;
}

bool same_text_for_concept_candidate(std::string_view a, std::string_view b) {
  if (normalize_summary_for_diff(a) == normalize_summary_for_diff(b)) return true;
  const std::u32string left = alphanumeric_lowered(a);
  const std::u32string right = alphanumeric_lowered(b);
  if (left == right) return true;
  const size_t shorter = std::min(left.size(), right.size());
  const size_t longer = std::max(left.size(), right.size());
  if (shorter < kMinCharsForBigrams) return false;
  if (static_cast<double>(shorter) / static_cast<double>(longer) < kMinLengthRatio) return false;
  const auto left_pairs = bigrams(left);
  const auto right_pairs = bigrams(right);
  size_t common = 0;
  for (uint64_t pair : left_pairs) common += right_pairs.contains(pair) ? 1 : 0;
  const double dice = 2.0 * static_cast<double>(common) / static_cast<double>(left_pairs.size() + right_pairs.size());
  return dice >= kMinDice;
}

bool names_share_strong_token(std::string_view a, std::string_view b) {
  const std::string left = utf8::to_lower(utf8::trim(a));
  const std::string right = utf8::to_lower(utf8::trim(b));
  if (left.empty() || right.empty()) return false;
  const std::u32string left_chars = code_points(left);
  const std::u32string right_chars = code_points(right);
  if (left_chars.size() >= 2 &&
      (left.find(right) != std::string::npos || right.find(left) != std::string::npos))
    return true;
  for (size_t start = 0; start < left_chars.size(); ++start) {
    for (size_t length = 2; length <= 4 && start + length <= left_chars.size(); ++length) {
      if (right_chars.find(left_chars.substr(start, length)) != std::u32string::npos) return true;
    }
  }
  return false;
}

bool entity_has_duplicate_summary(const EntityCard& card, std::string_view text) {
  if (!blank(card.canonical_summary) && same_text_for_concept_candidate(card.canonical_summary, text)) return true;
  return std::any_of(card.candidates.begin(), card.candidates.end(), [&](const EntityCandidate& candidate) {
    return is_pending(candidate) && same_text_for_concept_candidate(candidate.summary, text);
  });
}

ConceptApplyOutcome apply_concept_candidate_items(std::vector<EntityCard>& cards,
                                                  const std::vector<ConceptExtractLlmItem>& items,
                                                  std::string_view source_doc, std::string_view stamp,
                                                  const std::vector<ConceptPrescreenItem>& prescreen,
                                                  bool auto_alias_merge) {
  ConceptApplyOutcome out;
  for (const ConceptExtractLlmItem& item : items) {
    const std::string_view name = utf8::trim(item.name);
    const std::string_view summary = utf8::trim(item.summary);
    if (name.empty() || summary.empty()) {
      add_saturating(out.skipped);
      continue;
    }
    const std::string label = kind_label(item.relation);
    const ConceptPrescreenItem* match = prescreen_match(item, prescreen);
    if (label == "duplicate" && match != nullptr && auto_alias_merge &&
        try_alias_merge(cards, item, name, summary, *match, source_doc, stamp, out))
      continue;

    std::vector<ConceptSimilarRef> references;
    if (match != nullptr) references.push_back(build_concept_similar_ref(*match, label, item.reason, std::string(stamp)));

    const std::string id = sanitize_entity_id(name);
    auto found = std::find_if(cards.begin(), cards.end(), [&](const EntityCard& card) {
      return card.entity_id == id || names_or_aliases_match(card, name);
    });
    if (found == cards.end()) {
      cards.push_back(new_concept_card(id, std::string(name), std::string(summary), std::string(source_doc),
                                       std::string(stamp), std::move(references)));
      add_saturating(out.extracted);
      add_saturating(out.created_entities);
      out.touched_entity_ids.push_back(id);
      continue;
    }
    if (found->type != "concept" || entity_has_duplicate_summary(*found, summary)) {
      add_saturating(out.skipped);
      continue;
    }
    push_concept_pending_candidate(*found, std::string(summary), std::string(source_doc), std::string(stamp),
                                   std::move(references));
    add_saturating(out.extracted);
    add_saturating(out.updated_entities);
    out.touched_entity_ids.push_back(found->entity_id);
  }
  std::sort(out.touched_entity_ids.begin(), out.touched_entity_ids.end());
  out.touched_entity_ids.erase(std::unique(out.touched_entity_ids.begin(), out.touched_entity_ids.end()),
                               out.touched_entity_ids.end());
  return out;
}

std::string build_entity_merge_stacked_summary(const EntityCard& source, const EntityCard& target) {
  std::vector<std::string> parts;
  const std::string_view source_name = utf8::trim(source.name);
  if (!blank(source.canonical_summary))
    parts.push_back(fmt::format("【{}】\n{}", source_name, utf8::trim(source.canonical_summary)));
  for (const EntityCandidate& candidate : source.candidates) {
    if (is_pending(candidate))
      parts.push_back(fmt::format("【{} · 候选 v{}】\n{}", source_name, candidate.version, utf8::trim(candidate.summary)));
  }
  if (!blank(target.canonical_summary))
    parts.push_back(
        fmt::format("【{} · 保留方现有定义】\n{}", utf8::trim(target.name), utf8::trim(target.canonical_summary)));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n---\n\n";
    out += parts[i];
  }
  return out;
}

void merge_entity_facts_into_target(EntityCard& target, const EntityCard& source) {
  for (const EntityFact& fact : source.facts) {
    auto current = std::find_if(target.facts.begin(), target.facts.end(), [&](const EntityFact& t) {
      return t.property_key == fact.property_key && t.status == "current";
    });
    bool append = false;
    if (current != target.facts.end()) {
      const bool waiting_kind = fact.status == "current" || fact.status == "conflict" || fact.status == "candidate";
      const bool already_waiting = std::any_of(target.facts.begin(), target.facts.end(), [&](const EntityFact& t) {
        return t.property_key == fact.property_key && t.normalized_value == fact.normalized_value &&
               (t.status == "conflict" || t.status == "candidate");
      });
      append = current->normalized_value != fact.normalized_value && waiting_kind && !already_waiting;
    } else {
      append = std::none_of(target.facts.begin(), target.facts.end(),
                            [&](const EntityFact& t) { return t.id == fact.id; });
    }
    if (append) target.facts.push_back(fact);
  }
}

Result<std::vector<MemoryConceptCandidateItem>> memory_concept_candidates_recent(const doc_store::AppHandle& app,
                                                                                 std::optional<uint32_t> limit) {
  const uint32_t wanted = std::min(limit.value_or(kDefaultRecentLimit), kMaxRecentLimit);
  KYV_TRY(auto cards, list_entity_cards_shared(app));
  std::vector<MemoryConceptCandidateItem> items;
  if (wanted == 0) return items;
  for (const EntityCard& card : *cards) {
    if (utf8::trim(card.type) != "concept") continue;
    for (const EntityCandidate& candidate : card.candidates) {
      if (!is_pending(candidate)) continue;
      items.push_back({card.entity_id, card.name, candidate.version, candidate.summary, candidate.source_docs,
                       candidate.generated_at, card.canonical_version, card.status, candidate.similar_to});
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const MemoryConceptCandidateItem& a,
                                                   const MemoryConceptCandidateItem& b) {
    return a.generated_at > b.generated_at;
  });
  if (items.size() > wanted) items.resize(wanted);
  return items;
}

}  // namespace kyv::memory::entity
