#include "rag_turn/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "core/utf8.h"
#include "doc_store/hooks.h"
#include "prompt/sections.h"
#include "rag_turn/turn_driver.h"
#include "rag_turn/pending_choice.h"
#include "rag_turn/resume.h"

namespace kyv::vector_store {
namespace {

using commands::Args;
using commands::Call;

template <class T>
using Opt = std::optional<T>;

// The keys both commands read, in their order up to "currentRole".
Result<RagTurnRequest> read_common_head(const Args& args) {
  RagTurnRequest r;
  KYV_TRY(r.request_id, args.get<std::string>("requestId"));
  KYV_TRY(r.question, args.get<std::string>("question"));
  KYV_TRY(r.history, args.get<Opt<std::vector<RagChatTurn>>>("history"));
  KYV_TRY(r.question_image_urls, args.get<Opt<std::vector<std::string>>>("questionImageUrls"));
  KYV_TRY(r.continue_last, args.get<Opt<bool>>("continueLast"));
  KYV_TRY(r.current_session_id, args.get<Opt<std::string>>("currentSessionId"));
  KYV_TRY(r.current_doc_path, args.get<Opt<std::string>>("currentDocPath"));
  KYV_TRY(r.current_doc_content, args.get<Opt<std::string>>("currentDocContent"));
  KYV_TRY(r.doc_outline, args.get<Opt<std::vector<DocOutlineEntry>>>("docOutline"));
  KYV_TRY(r.doc_block_list, args.get<Opt<std::vector<DocBlockEntry>>>("docBlockList"));
  // Read for its shape only; nothing of it is kept.
  KYV_TRY_VOID(args.get<Opt<CursorContext>>("cursorContext"));
  KYV_TRY(r.prefer_knowledge_search, args.get<Opt<bool>>("preferKnowledgeSearch"));
  KYV_TRY(r.prefer_web_search, args.get<Opt<bool>>("preferWebSearch"));
  KYV_TRY(r.enable_edit_tool, args.get<Opt<bool>>("enableEditTool"));
  KYV_TRY(r.enable_file_tools, args.get<Opt<bool>>("enableFileTools"));
  KYV_TRY(r.current_role, args.get<Opt<std::string>>("currentRole"));
  return r;
}

Result<RagTurnRequest> read_ask_unified(const Call& call) {
  Args args(call);
  KYV_TRY(RagTurnRequest r, read_common_head(args));
  KYV_TRY(r.collaboration_intent, args.get<Opt<RagCollaborationIntent>>("collaborationIntent"));
  KYV_TRY(r.background_docs, args.get<Opt<std::vector<RagBackgroundDoc>>>("backgroundDocs"));
  KYV_TRY(r.background_folders, args.get<Opt<std::vector<std::string>>>("backgroundFolders"));
  KYV_TRY(r.reply_mode, args.get<Opt<std::string>>("replyMode"));
  KYV_TRY(r.show_citations, args.get<Opt<bool>>("showCitations"));
  KYV_TRY(r.active_memory_object_id, args.get<Opt<std::string>>("activeMemoryObjectId"));
  KYV_TRY(r.active_memory_object_type, args.get<Opt<std::string>>("activeMemoryObjectType"));
  return r;
}

Result<RagTurnRequest> read_comment_ask(const Call& call) {
  Args args(call);
  KYV_TRY(RagTurnRequest r, read_common_head(args));
  KYV_TRY(r.background_docs, args.get<Opt<std::vector<RagBackgroundDoc>>>("backgroundDocs"));
  KYV_TRY(r.background_folders, args.get<Opt<std::vector<std::string>>>("backgroundFolders"));
  KYV_TRY(r.reply_mode, args.get<Opt<std::string>>("replyMode"));
  return r;
}

doc_store::AppHandle app_of(const Call& call) { return doc_store::AppHandle{call.shell, call.states}; }

Result<Json> rag_ask_unified(Call& call) {
  KYV_TRY(RagTurnRequest request, read_ask_unified(call));
  request.app = app_of(call);
  request.emit_ui_events = true;
  auto outcome = rag_ask_unified_impl(std::move(request));
  if (!outcome && outcome.error() != kTurnCancelledText) return fail(outcome.error());
  return Json(nullptr);
}

Result<Json> rag_comment_ask(Call& call) {
  KYV_TRY(RagTurnRequest request, read_comment_ask(call));
  request.app = app_of(call);
  request.emit_ui_events = false;
  auto slot = std::make_shared<ReplySlot>();
  request.reply_slot = slot;
  const std::string request_id = request.request_id;
  auto outcome = rag_ask_unified_impl(std::move(request));
  if (!outcome && outcome.error() != kTurnCancelledText) return fail(outcome.error());
  // A comment cannot show a choice card: a paused turn is abandoned.
  if (take_pending_user_choice(request_id)) return fail(kCommentNeedsChoiceText);
  const std::optional<std::string> text = slot->get();
  const std::string_view trimmed = text ? utf8::trim(*text) : std::string_view();
  if (trimmed.empty()) return fail(kNoReplyText);
  return Json(std::string(trimmed));
}

Result<Json> rag_resume_after_user_choice(Call& call) {
  Args args(call);
  KYV_TRY(std::string request_id, args.get<std::string>("requestId"));
  KYV_TRY(std::string choice, args.get<std::string>("choice"));
  auto outcome = rag_resume_after_user_choice_impl(app_of(call), request_id, choice);
  if (!outcome && outcome.error() != kTurnCancelledText) return fail(outcome.error());
  return Json(nullptr);
}

// The prompt text a role brings into a turn: the runtime preview for the
// scope "runtimeFull" (trimmed, case-sensitive), else the role's skills
// section. Built-in skills are seeded first.
Result<Json> rag_preview_role_skills_prompt(Call& call) {
  Args args(call);
  KYV_TRY(std::string role_id, args.get<std::string>("roleId"));
  KYV_TRY(std::optional<std::string> scope, args.get<Opt<std::string>>("previewScope"));
  const auto app = app_of(call);
  if (auto seed = doc_store::hooks().seed_skills) seed(app);
  if (scope && utf8::trim(*scope) == "runtimeFull") {
    return Json(system_prompt_builder::build_runtime_preview_prompt(app, role_id));
  }
  return Json(system_prompt_builder::build_skills_section_role_body(app, role_id).first);
}

}  // namespace

void register_turn_commands(commands::Router& router) {
  router.set_handler("rag_preview_role_skills_prompt", rag_preview_role_skills_prompt);
  router.set_handler("rag_ask_unified", rag_ask_unified);
  router.set_handler("rag_comment_ask", rag_comment_ask);
  router.set_handler("rag_resume_after_user_choice", rag_resume_after_user_choice);
}

}  // namespace kyv::vector_store
