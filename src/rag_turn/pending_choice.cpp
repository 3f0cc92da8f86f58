#include "rag_turn/pending_choice.h"

#include <map>
#include <mutex>

#include "agent/runtime_events.h"
#include "ai_client/events.h"
#include "core/utf8.h"
#include "rag_turn/turn_hooks.h"
#include "role_config/eligibility.h"

namespace kyv::vector_store {
namespace {

struct Store {
  std::mutex mu;
  std::map<std::string, PendingUserChoiceState, std::less<>> map;  // guarded by mu
};

Store& store() {
  static Store instance;
  return instance;
}

}  // namespace

void save_pending_user_choice(std::string request_id, PendingUserChoiceState state) {
  PendingUserChoiceState replaced;
  {
    auto& s = store();
    std::lock_guard lock(s.mu);
    auto it = s.map.find(request_id);
    if (it != s.map.end()) {
      replaced = std::move(it->second);
      it->second = std::move(state);
    } else {
      s.map.emplace(std::move(request_id), std::move(state));
    }
  }
  // `replaced` (and its citation scope) is released outside the lock.
}

std::optional<PendingUserChoiceState> take_pending_user_choice(std::string_view request_id) {
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto it = s.map.find(request_id);
  if (it == s.map.end()) return std::nullopt;
  PendingUserChoiceState state = std::move(it->second);
  s.map.erase(it);
  return state;
}

bool should_wait_for_human_input_tool_call(std::string_view tool_name, const Json& arguments) {
  if (utf8::eq_ignore_ascii_case(utf8::trim(tool_name), "Io")) {
    if (!arguments.is_object()) return false;
    auto ops = arguments.find("ops");
    if (ops == arguments.end() || !ops->is_array()) return false;
    for (const auto& op : *ops)
      if (op.is_string()) return true;
    return false;
  }
  if (tool_name == "Ag_propose") {
    if (!arguments.is_object()) return false;
    auto role = arguments.find("roleId");
    if (role == arguments.end()) role = arguments.find("role_id");
    if (role == arguments.end() || !role->is_string()) return false;
    return !utf8::trim(role->get_ref<const std::string&>()).empty();
  }
  return false;
}

void set_channel_answer_user_choice_pending(const std::shared_ptr<ReplySlot>& slot,
                                            const std::optional<std::string>& session_id) {
  if (!slot) return;
  const bool wechat = session_id && utf8::trim(*session_id).starts_with("wechat:");
  slot->set(std::string(wechat ? kWechatChoicePendingText : kClientChoicePendingText));
}

void maybe_spawn_post_chat_profile_review_for_turn(const doc_store::AppHandle& app, std::string_view request_id,
                                                   const std::optional<std::string>& role_id,
                                                   const std::optional<std::string>& session_id,
                                                   std::string_view question, std::string_view answer) {
  if (!role_config::should_run_post_chat_profile_review(app, role_id.value_or("assistant"))) return;
  const auto hooks = turn_hooks::slots();
  if (!hooks.spawn_post_chat_profile_review) return;
  const profile_store::ProfileSubject subject = hooks.resolve_rag_profile_subject
                                                    ? hooks.resolve_rag_profile_subject(question, session_id)
                                                    : profile_store::ProfileSubject::owner();
  hooks.spawn_post_chat_profile_review(app, request_id, subject, session_id, question, answer);
}

bool rag_cancel_pending_user_choice_if_any(const doc_store::AppHandle& app, std::string_view request_id) {
  auto state = take_pending_user_choice(request_id);
  if (!state) return false;
  const auto trace_session = trimmed_session_id(state->session_id);
  agent::runtime_events::append_rag_run_cancelled(
      app, trace_session ? agent::runtime_events::OptionalText(*trace_session) : std::nullopt, request_id,
      "user_cancelled_pending_choice");
  maybe_spawn_post_chat_profile_review_for_turn(app, request_id, state->role_id, trace_session, state->question,
                                                kCancelledAtChoiceAnswer);
  ai_client::emit_rag_answer_cancelled(app, request_id);
  return true;
}

}  // namespace kyv::vector_store
