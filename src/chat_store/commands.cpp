// The front-end commands of the chat session store.
#include "commands/args.h"
#include "commands/router.h"
#include "chat_store/chat_store.h"
#include "doc_store/command_helpers.h"

namespace kyv::chat_store {

namespace {

using commands::Args;
using commands::Call;
using std::optional;
using std::string;

using doc_store::command_helpers::handle_of;
using doc_store::command_helpers::list_answer;
using doc_store::command_helpers::null_answer;
using doc_store::command_helpers::optional_answer;

void message_commands(commands::Router& router) {
  router.set_handler("chat_session_append", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto seq, args.get<int64_t>("seq"));
    KYV_TRY(auto role, args.get<string>("role"));
    KYV_TRY(auto content, args.get<string>("content"));
    KYV_TRY(auto sources, args.get<optional<string>>("sources"));
    KYV_TRY(auto meta, args.get<optional<string>>("meta"));
    KYV_TRY(auto created_at, args.get<string>("createdAt"));
    KYV_TRY(auto title, args.get<optional<string>>("title"));
    KYV_TRY(auto title_source, args.get<optional<string>>("titleSource"));
    return null_answer(chat_session_append(handle_of(call), session_id, seq, role, content, sources, meta,
                                           created_at, title, title_source));
  });
  router.set_handler("chat_session_load", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    return list_answer(chat_session_load_for_host(handle_of(call), session_id, std::nullopt));
  });
  router.set_handler("chat_session_load_recent", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto limit, args.get<optional<int64_t>>("limit"));
    return list_answer(chat_session_load_for_host(handle_of(call), session_id, limit.value_or(120)));
  });
  router.set_handler("chat_session_edit_user_message", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto seq, args.get<int64_t>("seq"));
    KYV_TRY(auto content, args.get<string>("newContent"));
    KYV_TRY(auto images, args.get<optional<std::vector<string>>>("imageUrls"));
    KYV_TRY(auto docs, args.get<optional<std::vector<Json>>>("attachedDocs"));
    return null_answer(chat_session_edit_user_message(handle_of(call), session_id, seq, content, images, docs));
  });
  router.set_handler("chat_session_update_message_meta", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto seq, args.get<int64_t>("seq"));
    KYV_TRY(auto meta, args.get<optional<string>>("meta"));
    return null_answer(chat_session_update_message_meta(handle_of(call), session_id, seq, meta));
  });
  router.set_handler("chat_session_merge_meta_field", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto seq, args.get<int64_t>("seq"));
    KYV_TRY(auto key, args.get<string>("key"));
    KYV_TRY(auto value, args.get<Json>("value"));
    return null_answer(chat_session_merge_meta_field(handle_of(call), session_id, seq, key, value));
  });
  router.set_handler("chat_session_update_message_content", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto seq, args.get<int64_t>("seq"));
    KYV_TRY(auto content, args.get<string>("content"));
    KYV_TRY(auto sources, args.get<optional<string>>("sources"));
    return null_answer(chat_session_update_message_content(handle_of(call), session_id, seq, content, sources));
  });
  router.set_handler("chat_session_plan_ids", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto ids, chat_session_plan_ids(handle_of(call), session_id));
    return Json(ids);
  });
}

void session_commands(commands::Router& router) {
  router.set_handler("chat_session_meta_get", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    return optional_answer(chat_session_meta_get_internal(handle_of(call), session_id));
  });
  router.set_handler("chat_session_list_by_time", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto since, args.get<optional<string>>("since"));
    KYV_TRY(auto until, args.get<optional<string>>("until"));
    KYV_TRY(auto limit, args.get<optional<int64_t>>("limit"));
    return list_answer(chat_session_list_by_time(handle_of(call), since, until, limit));
  });
  router.set_handler("chat_session_list", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto limit, args.get<int64_t>("limit"));
    KYV_TRY(auto archived, args.get<optional<bool>>("archived"));
    return list_answer(chat_session_list_by_archived_internal(handle_of(call), limit, archived.value_or(false)));
  });
  router.set_handler("chat_session_update_title", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto title, args.get<string>("title"));
    KYV_TRY(auto source, args.get<optional<string>>("titleSource"));
    return null_answer(chat_session_update_title(handle_of(call), session_id, title, source));
  });
  router.set_handler("chat_session_search", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto query, args.get<string>("query"));
    KYV_TRY(auto limit, args.get<int64_t>("limit"));
    KYV_TRY(auto content, args.get<optional<bool>>("searchContent"));
    return list_answer(chat_session_search_internal(handle_of(call), query, limit, content.value_or(true)));
  });
  router.set_handler("chat_session_delete", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    return null_answer(chat_session_delete(handle_of(call), session_id));
  });
  router.set_handler("chat_session_set_archived_cmd", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto archived, args.get<bool>("archived"));
    return null_answer(chat_session_set_archived_internal(handle_of(call), session_id, archived));
  });
  router.set_handler("chat_session_set_incognito_cmd", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto incognito, args.get<bool>("incognito"));
    return null_answer(chat_session_set_incognito(handle_of(call), session_id, incognito));
  });
}

void prefs_commands(commands::Router& router) {
  router.set_handler("chat_session_prefs_get_cmd", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    return optional_answer(chat_session_prefs_get(handle_of(call), session_id));
  });
  router.set_handler("chat_session_role_set_cmd", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto role_id, args.get<string>("roleId"));
    return null_answer(chat_session_role_set_cmd(handle_of(call), session_id, role_id));
  });
  router.set_handler("chat_session_profile_set", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto id, args.get<string>("profileId"));
    KYV_TRY(auto version, args.get<string>("profileVersion"));
    KYV_TRY(auto hash, args.get<string>("profileHash"));
    KYV_TRY(auto flags, args.get<string>("resolvedFlagsJson"));
    return null_answer(chat_session_profile_set(handle_of(call), session_id, id, version, hash, flags));
  });
  router.set_handler("chat_session_prefs_merge_resolved_cmd", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto patch, args.get<string>("patchJson"));
    return null_answer(chat_session_prefs_merge_resolved_cmd(handle_of(call), session_id, patch));
  });
}

void file_commands(commands::Router& router) {
  router.set_handler("chat_session_stage_user_upload", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto name, args.get<string>("filename"));
    KYV_TRY(auto content, args.get<string>("base64Content"));
    KYV_TRY(auto staged, chat_session_stage_user_upload(handle_of(call), session_id, name, content));
    return to_json(staged);
  });
  router.set_handler("chat_session_stage_user_attachment", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto source, args.get<string>("sourcePath"));
    KYV_TRY(auto staged, chat_session_stage_user_attachment(handle_of(call), session_id, source));
    return to_json(staged);
  });
  router.set_handler("chat_session_list_artifacts", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto session_id, args.get<string>("sessionId"));
    KYV_TRY(auto scan, args.get<optional<bool>>("scanMessages"));
    return list_answer(chat_session_list_artifacts_impl(handle_of(call), session_id, scan.value_or(true)));
  });
}

}  // namespace

void register_commands(commands::Router& router) {
  message_commands(router);
  session_commands(router);
  prefs_commands(router);
  file_commands(router);
}

}  // namespace kyv::chat_store
