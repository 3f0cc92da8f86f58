// The turn request: what one assistant turn is asked, and how its caller
// wants the outcome (events to the windows, a shared reply slot, the time the
// user sent the message).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doc_store/app_db.h"
#include "vector_store/question_context.h"

namespace kyv::vector_store {

// Where a turn leaves its answer for a caller that does not listen to
// events. Shared between the caller and the running turn; every write
// replaces the whole content. The lock is held for one copy or replace.
class ReplySlot {
 public:
  void set(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;  // guarded by mu_
};

// Fields the windows send carry their argument keys' meaning; absent
// optionals take the defaults of `TurnDefaults`.
struct RagTurnRequest {
  doc_store::AppHandle app;
  std::string request_id;
  std::string question;
  std::optional<std::vector<RagChatTurn>> history;
  std::optional<std::vector<std::string>> question_image_urls;
  std::optional<bool> continue_last;
  std::optional<std::string> current_session_id;  // untrimmed; trimmed where used
  std::optional<std::string> current_doc_path;
  std::optional<std::string> current_doc_content;  // accepted, not read
  std::optional<std::vector<DocOutlineEntry>> doc_outline;
  std::optional<std::vector<DocBlockEntry>> doc_block_list;
  std::optional<bool> prefer_knowledge_search;
  std::optional<bool> prefer_web_search;
  std::optional<bool> enable_edit_tool;
  std::optional<bool> enable_file_tools;
  std::optional<std::string> current_role;
  std::optional<RagCollaborationIntent> collaboration_intent;
  std::optional<std::vector<RagBackgroundDoc>> background_docs;
  std::optional<std::vector<std::string>> background_folders;
  std::optional<std::string> reply_mode;
  std::optional<bool> show_citations;
  std::optional<std::string> active_memory_object_id;    // accepted, not read
  std::optional<std::string> active_memory_object_type;  // accepted, not read
  // Set by the caller, never read from the window's arguments.
  std::optional<std::string> user_message_sent_at;  // none: the current time
  std::shared_ptr<ReplySlot> reply_slot;
  bool emit_ui_events = false;
};

// The request's defaults and normalisation, applied before anything else.
struct TurnDefaults {
  std::optional<std::string> answer_mode;  // "fast", "deep" or none
  bool show_citations = true;
  bool continue_last = false;
  bool prefer_knowledge_search = false;
  bool prefer_web_search = false;
  bool enable_edit_tool = false;
  bool enable_file_tools = true;
  std::vector<RagChatTurn> history;
  std::vector<std::string> image_urls;  // trimmed, blanks dropped
  bool has_images = false;
};

TurnDefaults apply_turn_defaults(const RagTurnRequest& request);

// "fast" or "deep" when the trimmed mode is exactly one of them.
std::optional<std::string> answer_mode_of(const std::optional<std::string>& reply_mode);

// The trimmed session id; none when absent or blank.
std::optional<std::string> trimmed_session_id(const std::optional<std::string>& session_id);

}  // namespace kyv::vector_store
