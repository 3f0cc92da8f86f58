// Document, assistant and channel windows: each opened on the front end's
// request under a fresh label, each with an initial payload kept by label
// until its window closes. The new window loads the common page and asks for
// its payload; the kind of window is told by the label's prefix.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::shell_windows {

// The hand-off record of a document window. Only `path` and `name` are read
// here; the rest travels unchanged from the asking window to the new one.
struct DocWindowPayload {
  std::string path;
  std::string name;
  std::string content;
  bool dirty = false;
  bool is_new = false;
  std::optional<std::string> source_id;
  std::optional<std::string> handoff_id;
  std::optional<std::string> source_type;
  std::optional<std::string> base_path;
  bool read_only = false;
  std::optional<std::string> saved_content_for_dirty_check;
  std::optional<bool> initial_content_hydrated;
  std::optional<int64_t> file_mtime_ms;
  std::optional<std::string> deferred_image_request_id;
  std::optional<std::vector<std::string>> base64_image_urls;
  std::optional<bool> source_mode;
  bool lock_source_mode = false;
  bool content_load_pending = false;
  std::optional<int64_t> scroll_anchor_char_offset;
};
KYV_RECORD(DocWindowPayload, KYV_FIELD(path, "path"), KYV_FIELD(name, "name"), KYV_FIELD(content, "content"),
           KYV_FIELD(dirty, "dirty"), KYV_FIELD(is_new, "is_new"), KYV_FIELD(source_id, "source_id"),
           KYV_FIELD(handoff_id, "handoff_id"), KYV_FIELD(source_type, "source_type"),
           KYV_FIELD(base_path, "base_path"), KYV_FIELD(read_only, "read_only").or_default(),
           KYV_FIELD(saved_content_for_dirty_check, "saved_content_for_dirty_check"),
           KYV_FIELD(initial_content_hydrated, "initial_content_hydrated"),
           KYV_FIELD(file_mtime_ms, "file_mtime_ms"),
           KYV_FIELD(deferred_image_request_id, "deferred_image_request_id"),
           KYV_FIELD(base64_image_urls, "base64_image_urls"), KYV_FIELD(source_mode, "source_mode"),
           KYV_FIELD(lock_source_mode, "lock_source_mode").or_default(),
           KYV_FIELD(content_load_pending, "content_load_pending").or_default().alias("contentLoadPending"),
           KYV_FIELD(scroll_anchor_char_offset, "scroll_anchor_char_offset").alias("scrollAnchorCharOffset"));

// Payload tables (managed states), window label -> initial payload.
struct DocWindowPayloads {
  std::mutex mu;
  std::map<std::string, DocWindowPayload> by_label;  // guarded by mu
};
// The text payloads of the other kinds share one shape.
struct TextWindowPayloads {
  std::mutex mu;
  std::map<std::string, std::string> by_label;  // guarded by mu
};
struct RagWindowSessionIds : TextWindowPayloads {};
struct ChannelWindowInitialPayloads : TextWindowPayloads {};
// Desk auxiliary windows keep theirs after closing: a reopened window
// continues from the latest request's data.
struct DeskAuxWindowPayloads : TextWindowPayloads {};
// Labels of desk auxiliary windows being built.
struct DeskAuxWindowBuilds {
  std::mutex mu;
  std::set<std::string> labels;  // guarded by mu
};

// Window settings of the kinds.
inline constexpr double kDocWindowWidth = 900, kDocWindowHeight = 700;
inline constexpr double kDocWindowMinWidth = 400, kDocWindowMinHeight = 300;

// Opens a document window with the payload and answers its label
// "doc-{ms}-{n}" once the window exists.
Result<std::string> create_doc_window(platform::Shell& shell, ManagedStates& states, const DocWindowPayload& payload);
// Asks for an assistant ("rag-{ms}-{n}") or channel ("channel-{ms}-{n}")
// window and answers its label at once; the window is built in the
// background.
Result<std::string> create_rag_window(platform::Shell& shell, ManagedStates& states,
                                      const std::optional<std::string>& initial_payload_json);
Result<std::string> create_channel_window(platform::Shell& shell, ManagedStates& states,
                                          const std::optional<std::string>& initial_payload_json);

// The payload stored for a window's label.
std::optional<DocWindowPayload> doc_window_payload(DocWindowPayloads& table, const std::string& label);
std::optional<std::string> text_window_payload(TextWindowPayloads& table, const std::string& label);

// "\" to "/", surrounding Unicode white space and every trailing "/" removed.
std::string normalize_path_for_compare(std::string_view path);

// Focuses the open document window showing the path; with an offset of 0 or
// more, tells it where to scroll ("doc-window-navigate"). False when none.
bool focus_doc_window_for_path(platform::Shell& shell, DocWindowPayloads& table, const std::string& path,
                               std::optional<int64_t> scroll_anchor_char_offset);

// A closed window's document, assistant or channel payload is dropped.
void forget_closed_window(ManagedStates& states, const std::string& label);

// Milliseconds since the Unix epoch, as window labels carry them.
Result<uint64_t> label_millis();

}  // namespace kyv::shell_windows
