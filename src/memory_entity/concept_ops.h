// The card operations that concept extraction, entity update and entity
// merge share: the same-text and strong-token tests, appending a pending
// candidate, applying extracted concept items to the working card list, the
// stacked summary and fact merge of an entity merge, and the listing of
// recent concept candidates.
//
// Everything here but the listing works on cards in memory; callers load the
// cards and write the changed ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_card.h"

namespace kyv::memory::entity {

// One existing concept card offered to the model as a possible duplicate.
struct ConceptPrescreenItem {
  std::string entity_id;
  std::string name;
  std::string summary;
  float score = 0.0f;
};

// One concept the model proposed, after cleaning.
struct ConceptExtractLlmItem {
  std::string name;
  std::string summary;
  std::string relation;
  std::string similar_to_name;
  std::string reason;
};

struct ConceptApplyOutcome {
  std::vector<std::string> touched_entity_ids;  // sorted by bytes, no repeats
  uint32_t extracted = 0;
  uint32_t created_entities = 0;
  uint32_t updated_entities = 0;
  uint32_t skipped = 0;
};

// Applies the items of one topic card to the working list (cards may be
// created at its end or given pending candidates).
ConceptApplyOutcome apply_concept_candidate_items(std::vector<EntityCard>& cards,
                                                  const std::vector<ConceptExtractLlmItem>& items,
                                                  std::string_view source_doc, std::string_view stamp,
                                                  const std::vector<ConceptPrescreenItem>& prescreen,
                                                  bool auto_alias_merge);

ConceptSimilarRef build_concept_similar_ref(const ConceptPrescreenItem& item, std::string relation,
                                            std::string reason, std::string stamp);

// Appends a pending candidate of the next version (one above every candidate,
// else above the canonical version; saturating), makes the card "draft"
// unless it is "confirmed" and stamps it.
void push_concept_pending_candidate(EntityCard& card, std::string summary, std::string source_doc,
                                    std::string stamp, std::vector<ConceptSimilarRef> similar_to);

// Equal after white-space normalisation, or as lower-cased letters and
// digits, or (from 12 characters on, lengths within 0.8) by bigram Dice of at
// least 0.86.
bool same_text_for_concept_candidate(std::string_view a, std::string_view b);
// White-space runs become one space; ends trimmed.
std::string normalize_summary_for_diff(std::string_view text);
// One name contains the other (the first of at least 2 characters), or they
// share a run of 2 to 4 characters, after trimming and lower-casing.
bool names_share_strong_token(std::string_view a, std::string_view b);
// The card's non-blank canonical summary or a pending candidate says the same.
bool entity_has_duplicate_summary(const EntityCard& card, std::string_view text);

// The texts of the merged-away card, then the kept card's definition, joined
// by "\n\n---\n\n"; empty when there is none.
std::string build_entity_merge_stacked_summary(const EntityCard& source, const EntityCard& target);
// Appends the source's facts that the target does not already hold.
void merge_entity_facts_into_target(EntityCard& target, const EntityCard& source);

// Pending candidates of concept cards, newest first: at most `limit` (20
// when absent, 200 at most).
Result<std::vector<MemoryConceptCandidateItem>> memory_concept_candidates_recent(const doc_store::AppHandle& app,
                                                                                 std::optional<uint32_t> limit);

}  // namespace kyv::memory::entity
