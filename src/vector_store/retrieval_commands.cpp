#include "vector_store/retrieval_commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "vector_store/chat_search.h"
#include "vector_store/retrieval.h"

namespace kyv::vector_store {

namespace {
using commands::Args;
using commands::Call;
using doc_store::command_helpers::handle_of;

template <class T>
Json json_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}
}  // namespace

void register_retrieval_commands(commands::Router& router) {
  router.set_handler("rag_search_chat_by_vector", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto query, args.get<std::string>("query"));
    KYV_TRY(auto limit, args.get<std::optional<uint32_t>>("limit"));
    ChatSessionFilter filter;
    KYV_TRY(filter.memory_session_prefix, args.get<std::optional<std::string>>("memorySessionPrefix"));
    KYV_TRY(filter.memory_scope, args.get<std::optional<std::string>>("memoryScope"));
    KYV_TRY(filter.actor_class, args.get<std::optional<std::string>>("actorClass"));
    KYV_TRY(filter.sender_id, args.get<std::optional<std::string>>("senderId"));
    KYV_TRY(filter.source_trust, args.get<std::optional<std::string>>("sourceTrust"));
    KYV_TRY(auto hits, rag_search_chat_by_vector(handle_of(call), query, limit, filter));
    return json_list(hits);
  });
  router.set_handler("rag_retrieve_only", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto query, args.get<std::string>("query"));
    KYV_TRY(auto top_k_memory, args.get<std::optional<uint64_t>>("topKMemory"));
    KYV_TRY(auto top_k_doc, args.get<std::optional<uint64_t>>("topKDoc"));
    KYV_TRY(auto result, rag_retrieve_only(handle_of(call), query, top_k_memory, top_k_doc));
    return to_json(result);
  });
  router.set_handler("rag_search_files", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto query, args.get<std::string>("query"));
    KYV_TRY(auto limit, args.get<std::optional<uint64_t>>("limit"));
    KYV_TRY(auto library, args.get<std::optional<std::string>>("libraryName"));
    KYV_TRY(auto hits, rag_search_files(handle_of(call), query, limit, library));
    return json_list(hits);
  });
}

}  // namespace kyv::vector_store
