#include "vector_store/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "vector_store/file_indexer.h"
#include "vector_store/maintenance.h"
#include "vector_store/source_lifecycle.h"

namespace kyv::vector_store {

namespace {
using commands::Args;
using commands::Call;
namespace lsl = library_source_lifecycle;

using doc_store::command_helpers::handle_of;
using doc_store::command_helpers::list_answer;
using doc_store::command_helpers::null_answer;
using doc_store::command_helpers::to_json_answer;
}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("rag_remove_paths", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto source_id, args.get<std::string>("sourceId"));
    KYV_TRY(auto paths, args.get<std::vector<std::string>>("paths"));
    return null_answer(rag_remove_paths(handle_of(call), source_id, paths));
  });
  router.set_handler("rag_remove_by_source", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto source_id, args.get<std::string>("sourceId"));
    return null_answer(rag_remove_by_source(handle_of(call), source_id));
  });
  router.set_handler("rag_repoint_after_rename", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto source_id, args.get<std::string>("sourceId"));
    KYV_TRY(auto old_path, args.get<std::string>("oldRelativePath"));
    KYV_TRY(auto new_path, args.get<std::string>("newRelativePath"));
    KYV_TRY(auto subtree, args.get<std::optional<bool>>("repointDirectorySubtree"));
    KYV_TRY(auto counts, rag_repoint_after_rename(handle_of(call), source_id, old_path, new_path, subtree.value_or(false)));
    return to_json(counts);
  });
  router.set_handler("rag_index", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto source_id, args.get<std::string>("sourceId"));
    KYV_TRY(auto base, args.get<std::string>("basePath"));
    KYV_TRY(auto paths, args.get<std::vector<std::string>>("paths"));
    return null_answer(rag_index(handle_of(call), source_id, base, paths));
  });
  router.set_handler("rag_index_chat_session", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<std::string>("sessionId"));
    return null_answer(rag_index_chat_session(handle_of(call), session_id));
  });
  router.set_handler("rag_reindex_all_chat_vectors", [](Call& call) -> Result<Json> {
    return to_json_answer(rag_reindex_all_chat_vectors(handle_of(call)));
  });
  router.set_handler("rag_clear_all_chunks",
                     [](Call& call) -> Result<Json> { return null_answer(rag_clear_all_chunks(handle_of(call))); });
  router.set_handler("desk_library_source_cleanup_plan", [](Call& call) -> Result<Json> {
    return list_answer(lsl::cleanup_plans(handle_of(call)));
  });
  router.set_handler("desk_library_source_cleanup_apply", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto alias, args.get<std::string>("aliasSourceId"));
    KYV_TRY(auto canonical, args.get<std::string>("canonicalSourceId"));
    KYV_TRY(auto digest, args.get<std::string>("planDigest"));
    return to_json_answer(lsl::desk_library_source_cleanup_apply(handle_of(call), alias, canonical, digest));
  });
  router.set_handler("desk_library_source_remove", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<std::string>("sourceId"));
    return to_json_answer(lsl::desk_library_source_remove(handle_of(call), id));
  });
}

}  // namespace kyv::vector_store
