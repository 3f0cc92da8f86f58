#include "memory_entity/commands.h"

#include <fmt/format.h>

#include <exception>
#include <map>

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "memory_entity/concept_ops.h"
#include "memory_entity/entity_index.h"
#include "memory_entity/entity_lifecycle.h"
#include "memory_entity/entity_ops.h"
#include "memory_records/entity_store.h"

namespace kyv::memory::entity {

namespace {

using doc_store::command_helpers::handle_of;

Result<Json> entity_get(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY(auto card, load_entity(handle_of(call), entity_id));
  return entity_card_to_json(card);
}

Result<Json> entity_reindex_all(commands::Call& call) {
  KYV_TRY(auto summary, reindex_all_entity_cards(handle_of(call)));
  return to_json(summary);
}

template <class T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

Result<Json> concept_candidates_recent(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto limit, args.get<std::optional<uint32_t>>("limit"));
  KYV_TRY(auto items, memory_concept_candidates_recent(handle_of(call), limit));
  return array_of(items);
}

Result<Json> list(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto status, args.get<std::optional<std::string>>("status"));
  KYV_TRY(auto type, args.get<std::optional<std::string>>("type"));
  KYV_TRY(auto items, entity_list(handle_of(call), status, type));
  return array_of(items);
}

Result<Json> search(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto query, args.get<std::string>("query"));
  KYV_TRY(auto status, args.get<std::optional<std::string>>("status"));
  KYV_TRY(auto items, entity_search(handle_of(call), query, status));
  return array_of(items);
}

Result<Json> pending_list(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto ids, args.get<std::optional<std::vector<std::string>>>("entityIds"));
  KYV_TRY(auto items, entity_pending_list(handle_of(call), ids));
  return array_of(items);
}

Result<Json> relate(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto from, args.get<std::string>("from"));
  KYV_TRY(auto type, args.get<std::string>("type"));
  KYV_TRY(auto to, args.get<std::string>("to"));
  KYV_TRY(auto label, args.get<std::optional<std::string>>("label"));
  KYV_TRY_VOID(entity_relate(handle_of(call), from, type, to, label));
  return Json(nullptr);
}

Result<Json> unrelate(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto from, args.get<std::string>("from"));
  KYV_TRY(auto type, args.get<std::string>("type"));
  KYV_TRY(auto to, args.get<std::string>("to"));
  KYV_TRY_VOID(entity_unrelate(handle_of(call), from, type, to));
  return Json(nullptr);
}

Result<Json> candidate_discard(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY(auto version, args.get<uint32_t>("candidateVersion"));
  KYV_TRY(auto card, entity_candidate_discard(handle_of(call), entity_id, version));
  return entity_card_to_json(card);
}

Result<Json> card_answer(const Result<EntityCard>& card) {
  if (!card) return fail(card.error());
  return entity_card_to_json(*card);
}

Result<Json> create(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto name, args.get<std::string>("name"));
  KYV_TRY(auto type, args.get<std::string>("type"));
  KYV_TRY(auto aliases, args.get<std::optional<std::vector<std::string>>>("aliases"));
  KYV_TRY(auto summary, args.get<std::optional<std::string>>("canonicalSummary"));
  using Attributes = std::optional<std::map<std::string, Json>>;
  KYV_TRY(auto attributes, args.get<Attributes>("attributes"));
  return card_answer(entity_create(handle_of(call), name, type, aliases, summary, attributes));
}

Result<Json> person_upsert(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto name, args.get<std::string>("name"));
  KYV_TRY(auto patch, args.get<Json>("patch"));
  return card_answer(person_upsert_by_name(handle_of(call), name, patch));
}

Result<Json> remove(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY_VOID(entity_delete(handle_of(call), entity_id));
  return Json(nullptr);
}

Result<Json> merge(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto source_id, args.get<std::string>("sourceId"));
  KYV_TRY(auto target_id, args.get<std::string>("targetId"));
  return card_answer(entity_merge(handle_of(call), source_id, target_id));
}

Result<Json> deprecate(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY(auto successor_id, args.get<std::optional<std::string>>("successorId"));
  return card_answer(entity_deprecate(handle_of(call), entity_id, successor_id));
}

Result<Json> update(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY(auto patch, args.get<Json>("patch"));
  return card_answer(entity_update(handle_of(call), entity_id, patch));
}

Result<Json> confirm(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY(auto version, args.get<std::optional<uint32_t>>("candidateVersion"));
  try {
    return card_answer(entity_confirm(handle_of(call), entity_id, version));
  } catch (const std::exception& e) {
    return fail(fmt::format("entity_confirm task failed: {}", e.what()));
  }
}

}  // namespace

void register_commands(kyv::commands::Router& router) {
  router.set_handler("entity_get", entity_get);
  router.set_handler("entity_reindex_all", entity_reindex_all);
  router.set_handler("memory_concept_candidates_recent", concept_candidates_recent);
  router.set_handler("entity_list", list);
  router.set_handler("entity_search", search);
  router.set_handler("entity_pending_list", pending_list);
  router.set_handler("entity_relate", relate);
  router.set_handler("entity_unrelate", unrelate);
  router.set_handler("entity_candidate_discard", candidate_discard);
  router.set_handler("entity_create", create);
  router.set_handler("person_upsert_by_name", person_upsert);
  router.set_handler("entity_delete", remove);
  router.set_handler("entity_merge", merge);
  router.set_handler("entity_deprecate", deprecate);
  router.set_handler("entity_update", update);
  router.set_handler("entity_confirm", confirm);
}

}  // namespace kyv::memory::entity
