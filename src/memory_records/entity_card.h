// The entity card and its companion records, with their JSON forms.
//
// A card is one JSON object; its keys are written in declaration order (the
// order of the KYV_RECORD lists below). Readers match keys exactly (no
// aliases), skip undeclared keys, refuse a repeated key, null for any key but
// the optional ones, and a record given as an array. The text reader adds
// " at line {} column {}" to every message.
//
// Three written forms: compact (card files, command replies, tool text),
// indented by two spaces (cards written by hand into a bare folder), and the
// JSON value with sorted keys (change capture).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::memory {

// One card that a candidate resembles or comes from.
struct ConceptSimilarRef {
  std::string entity_id;
  std::string name;
  float score = 0.0f;
  std::string relation;  // "duplicate", "related", "new" or "merge"
  std::string reason;
  std::string detected_at;
};
KYV_RECORD(ConceptSimilarRef, KYV_FIELD(entity_id, "entityId"), KYV_FIELD(name, "name"), KYV_FIELD(score, "score"),
           KYV_FIELD(relation, "relation"), KYV_FIELD(reason, "reason").or_default(),
           KYV_FIELD(detected_at, "detectedAt"));

// One proposed summary of a card, waiting for the user ("pending") or
// discarded ("rejected").
struct EntityCandidate {
  uint32_t version = 0;
  std::string summary;
  std::vector<std::string> source_docs;
  std::string generated_at;
  std::string status;
  std::vector<ConceptSimilarRef> similar_to;
};
KYV_RECORD(EntityCandidate, KYV_FIELD(version, "version"), KYV_FIELD(summary, "summary"),
           KYV_FIELD(source_docs, "sourceDocs").or_default(), KYV_FIELD(generated_at, "generatedAt"),
           KYV_FIELD(status, "status"), KYV_FIELD(similar_to, "similarTo").or_default());

// One typed link to another card: `to` is the target's entity id as the
// caller gave it.
struct EntityRelation {
  std::string type;  // "related_to", "part_of" or "same_as"
  std::string to;
  std::string label;
};
KYV_RECORD(EntityRelation, KYV_FIELD(type, "type"), KYV_FIELD(to, "to"), KYV_FIELD(label, "label").or_default());

// One document in which the thing was found.
struct EntitySourceRef {
  std::string doc_id;
  std::string excerpt;
  std::string indexed_at;
};
KYV_RECORD(EntitySourceRef, KYV_FIELD(doc_id, "docId"), KYV_FIELD(excerpt, "excerpt").or_default(),
           KYV_FIELD(indexed_at, "indexedAt"));

// One versioned fact about a card's property. The card store reads only
// `property_key`, `normalized_value` and `status`; the rest travels with the
// card unchanged.
struct EntityFact {
  std::string id;
  std::string property_key;
  Json value;  // any JSON, null included
  std::string normalized_value;
  std::string status;  // "current", "candidate", "conflict", "superseded", ...
  uint32_t version = 0;
  std::optional<std::string> supersedes;
  std::optional<std::string> superseded_by;
  std::string source_kind;
  std::string source_id;
  std::string evidence_excerpt;
  float confidence = 0.0f;
  std::string actor;
  std::string observed_at;
  std::string created_at;
  std::string updated_at;
};
KYV_RECORD(EntityFact, KYV_FIELD(id, "id"), KYV_FIELD(property_key, "propertyKey"), KYV_FIELD(value, "value"),
           KYV_FIELD(normalized_value, "normalizedValue"), KYV_FIELD(status, "status"),
           KYV_FIELD(version, "version"), KYV_FIELD(supersedes, "supersedes").omit_if_none(),
           KYV_FIELD(superseded_by, "supersededBy").omit_if_none(), KYV_FIELD(source_kind, "sourceKind"),
           KYV_FIELD(source_id, "sourceId"), KYV_FIELD(evidence_excerpt, "evidenceExcerpt").or_default(),
           KYV_FIELD(confidence, "confidence"), KYV_FIELD(actor, "actor"), KYV_FIELD(observed_at, "observedAt"),
           KYV_FIELD(created_at, "createdAt"), KYV_FIELD(updated_at, "updatedAt"));

// The long-term memory of one named thing. Stamps are decimal epoch
// milliseconds as text.
struct EntityCard {
  std::string entity_id;
  std::string name;
  std::vector<std::string> aliases;
  std::string type;    // "concept", "person", "server", "service", ...
  std::string status;  // "draft", "confirmed", "deprecated", "deleted"
  std::string origin;  // "user_created", "person_upsert", ...
  std::string canonical_summary;
  uint32_t canonical_version = 0;
  std::vector<EntityCandidate> candidates;
  std::map<std::string, Json> attributes;  // written in UTF-8 byte order of the keys
  std::vector<EntityFact> facts;
  std::vector<EntityRelation> relations;
  std::vector<EntitySourceRef> source_refs;
  std::optional<std::string> successor_id;
  std::vector<std::string> tags;
  std::string persona;
  std::string focus;
  std::string style;
  std::string created_at;
  std::string updated_at;
};
KYV_RECORD(EntityCard, KYV_FIELD(entity_id, "entityId"), KYV_FIELD(name, "name"),
           KYV_FIELD(aliases, "aliases").or_default(), KYV_FIELD(type, "type"), KYV_FIELD(status, "status"),
           KYV_FIELD(origin, "origin"), KYV_FIELD(canonical_summary, "canonicalSummary").or_default(),
           KYV_FIELD(canonical_version, "canonicalVersion"), KYV_FIELD(candidates, "candidates").or_default(),
           KYV_FIELD(attributes, "attributes").or_default(), KYV_FIELD(facts, "facts").or_default(),
           KYV_FIELD(relations, "relations").or_default(), KYV_FIELD(source_refs, "sourceRefs").or_default(),
           KYV_FIELD(successor_id, "successorId").omit_if_none(), KYV_FIELD(tags, "tags").or_default(),
           KYV_FIELD(persona, "persona").or_default(), KYV_FIELD(focus, "focus").or_default(),
           KYV_FIELD(style, "style").or_default(), KYV_FIELD(created_at, "createdAt"),
           KYV_FIELD(updated_at, "updatedAt"));

// ---- result records (written only) -----------------------------------------

struct EntityListItem {
  std::string entity_id;
  std::string name;
  std::string status;
  std::string type;
  uint32_t canonical_version = 0;
  std::string updated_at;
  uint32_t pending_candidates = 0;
};
KYV_RECORD(EntityListItem, KYV_FIELD(entity_id, "entityId"), KYV_FIELD(name, "name"), KYV_FIELD(status, "status"),
           KYV_FIELD(type, "type"), KYV_FIELD(canonical_version, "canonicalVersion"),
           KYV_FIELD(updated_at, "updatedAt"), KYV_FIELD(pending_candidates, "pendingCandidates"));

struct EntityPendingItem {
  std::string entity_id;
  std::string name;
  uint32_t candidate_version = 0;
  std::string candidate_summary;
  std::string generated_at;
};
KYV_RECORD(EntityPendingItem, KYV_FIELD(entity_id, "entityId"), KYV_FIELD(name, "name"),
           KYV_FIELD(candidate_version, "candidateVersion"), KYV_FIELD(candidate_summary, "candidateSummary"),
           KYV_FIELD(generated_at, "generatedAt"));

struct MemoryConceptCandidateItem {
  std::string entity_id;
  std::string name;
  uint32_t candidate_version = 0;
  std::string candidate_summary;
  std::vector<std::string> source_docs;
  std::string generated_at;
  uint32_t canonical_version = 0;
  std::string entity_status;
  std::vector<ConceptSimilarRef> similar_to;
};
KYV_RECORD(MemoryConceptCandidateItem, KYV_FIELD(entity_id, "entityId"), KYV_FIELD(name, "name"),
           KYV_FIELD(candidate_version, "candidateVersion"), KYV_FIELD(candidate_summary, "candidateSummary"),
           KYV_FIELD(source_docs, "sourceDocs"), KYV_FIELD(generated_at, "generatedAt"),
           KYV_FIELD(canonical_version, "canonicalVersion"), KYV_FIELD(entity_status, "entityStatus"),
           KYV_FIELD(similar_to, "similarTo"));

}  // namespace kyv::memory

namespace kyv::decode {

// The entity records are objects only: the core reader would also take an
// array of the fields in order, which no writer of cards produces.
template <class T>
struct ObjectOnlyRecordCodec {
  using Indices = std::make_index_sequence<std::remove_cvref_t<decltype(record_desc_v<T>)>::size>;
  static std::string expected() { return "struct " + std::string(record_desc_v<T>.name); }
  static Result<void> read(const Json& v, T& out) {
    if (!v.is_object()) return fail(invalid_type(v, expected()));
    return detail::read_record_object(v, record_desc_v<T>, out, Indices{});
  }
  static Json write(const T& v) { return detail::write_record(v, record_desc_v<T>, Indices{}); }
};

template <>
struct Codec<memory::ConceptSimilarRef> : ObjectOnlyRecordCodec<memory::ConceptSimilarRef> {};
template <>
struct Codec<memory::EntityCandidate> : ObjectOnlyRecordCodec<memory::EntityCandidate> {};
template <>
struct Codec<memory::EntityRelation> : ObjectOnlyRecordCodec<memory::EntityRelation> {};
template <>
struct Codec<memory::EntitySourceRef> : ObjectOnlyRecordCodec<memory::EntitySourceRef> {};
template <>
struct Codec<memory::EntityFact> : ObjectOnlyRecordCodec<memory::EntityFact> {};
template <>
struct Codec<memory::EntityCard> : ObjectOnlyRecordCodec<memory::EntityCard> {};

}  // namespace kyv::decode

namespace kyv::memory {

// Compact JSON: no white space, only `"`, `\` and U+0000–U+001F escaped,
// no final line feed.
std::string entity_card_to_compact(const EntityCard& card);
// Two spaces per level, ": " between key and value.
std::string entity_card_to_indented(const EntityCard& card);
// The card as a JSON value with sorted keys.
SortedJson entity_card_to_value(const EntityCard& card);
// The card as a JSON value in declaration order (for command replies).
Json entity_card_to_json(const EntityCard& card);

// One card from JSON text; every error ends with " at line {} column {}".
Result<EntityCard> entity_card_from_text(std::string_view text);
// One card from a JSON value (device-sync apply); errors carry no position.
Result<EntityCard> entity_card_from_value(const Json& value);

Json to_json(const EntityListItem& item);
Json to_json(const EntityPendingItem& item);
Json to_json(const MemoryConceptCandidateItem& item);

}  // namespace kyv::memory
