#include "shell_windows/doc_window.h"

#include <chrono>

#include <fmt/format.h>

#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::shell_windows {

namespace {

// Process-wide label counters; the value before the increment is used.
std::atomic<uint64_t> DOC_WINDOW_LABEL_SEQ{0};
std::atomic<uint64_t> RAG_WINDOW_LABEL_SEQ{0};
std::atomic<uint64_t> CHANNEL_WINDOW_LABEL_SEQ{0};

platform::WindowSpec window_spec(std::string label, std::string title, double w, double h, double min_w,
                                 double min_h) {
  platform::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = "index.html";
  spec.title = std::move(title);
  spec.width = w;
  spec.height = h;
  spec.min_width = min_w;
  spec.min_height = min_h;
  spec.decorations = true;
  spec.transparent = false;
  return spec;
}

template <class Table>
void remove_entry(const std::shared_ptr<Table>& table, const std::string& label) {
  if (!table) return;
  std::lock_guard lock(table->mu);
  table->by_label.erase(label);
}

// The assistant and channel windows: payload stored, window built in the
// background, label answered at once.
template <class Table>
Result<std::string> create_text_payload_window(platform::Shell& shell, ManagedStates& states, std::string label,
                                               const std::optional<std::string>& payload, platform::WindowSpec spec,
                                               const char* command) {
  spec.label = label;
  auto table = states.get<Table>();
  if (payload && table) {
    std::lock_guard lock(table->mu);
    table->by_label[label] = *payload;
  }
  rt::spawn([&shell, table, spec = std::move(spec), command] {
    if (auto built = shell.create_window(spec); !built) {
      log::raw(fmt::format("{} build error: {}", command, built.error()));
      remove_entry(table, spec.label);
    }
  });
  return label;
}

}  // namespace

Result<uint64_t> label_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return fail("second time provided was later than self");
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<std::string> create_doc_window(platform::Shell& shell, ManagedStates& states, const DocWindowPayload& payload) {
  KYV_TRY(auto ms, label_millis());
  const std::string label = fmt::format("doc-{}-{}", ms, DOC_WINDOW_LABEL_SEQ.fetch_add(1));
  auto table = states.get<DocWindowPayloads>();
  if (!table) return fail("DocWindowPayloads state not found");
  {
    std::lock_guard lock(table->mu);
    table->by_label[label] = payload;
  }
  auto built = shell.create_window(
      window_spec(label, payload.name, kDocWindowWidth, kDocWindowHeight, kDocWindowMinWidth, kDocWindowMinHeight));
  if (!built) {
    remove_entry(table, label);
    return fail(built.error());
  }
  return label;
}

Result<std::string> create_rag_window(platform::Shell& shell, ManagedStates& states,
                                      const std::optional<std::string>& initial_payload_json) {
  KYV_TRY(auto ms, label_millis());
  // A counter like the other kinds: two requests in one millisecond get two
  // windows, not one window and a failed build.
  std::string label = fmt::format("rag-{}-{}", ms, RAG_WINDOW_LABEL_SEQ.fetch_add(1));
  return create_text_payload_window<RagWindowSessionIds>(shell, states, std::move(label), initial_payload_json,
                                                         window_spec("", "知识助手", 420, 580, 360, 400),
                                                         "create_rag_window");
}

Result<std::string> create_channel_window(platform::Shell& shell, ManagedStates& states,
                                          const std::optional<std::string>& initial_payload_json) {
  KYV_TRY(auto ms, label_millis());
  std::string label = fmt::format("channel-{}-{}", ms, CHANNEL_WINDOW_LABEL_SEQ.fetch_add(1));
  return create_text_payload_window<ChannelWindowInitialPayloads>(
      shell, states, std::move(label), initial_payload_json, window_spec("", "Channel 会话", 960, 700, 520, 420),
      "create_channel_window");
}

std::optional<DocWindowPayload> doc_window_payload(DocWindowPayloads& table, const std::string& label) {
  std::lock_guard lock(table.mu);
  auto it = table.by_label.find(label);
  if (it == table.by_label.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> text_window_payload(TextWindowPayloads& table, const std::string& label) {
  std::lock_guard lock(table.mu);
  auto it = table.by_label.find(label);
  if (it == table.by_label.end()) return std::nullopt;
  return it->second;
}

std::string normalize_path_for_compare(std::string_view path) {
  std::string slashed(path);
  for (auto& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string_view trimmed = utf8::trim(slashed);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

bool focus_doc_window_for_path(platform::Shell& shell, DocWindowPayloads& table, const std::string& path,
                               std::optional<int64_t> scroll_anchor_char_offset) {
  const std::string target = normalize_path_for_compare(path);
  std::optional<std::string> label;
  {
    std::lock_guard lock(table.mu);
    for (const auto& [l, payload] : table.by_label) {
      if (normalize_path_for_compare(payload.path) == target) {
        label = l;
        break;
      }
    }
  }
  if (!label || !shell.window(*label)) return false;
  (void)shell.focus_window(*label);
  if (scroll_anchor_char_offset && *scroll_anchor_char_offset >= 0) {
    Json navigate = Json::object();
    navigate["path"] = path;
    navigate["scrollAnchorCharOffset"] = *scroll_anchor_char_offset;
    shell.emit("doc-window-navigate", dump_compact(navigate));
  }
  return true;
}

void forget_closed_window(ManagedStates& states, const std::string& label) {
  if (label.starts_with("doc-")) remove_entry(states.get<DocWindowPayloads>(), label);
  if (label.starts_with("rag-")) remove_entry(states.get<RagWindowSessionIds>(), label);
  if (label.starts_with("channel-")) remove_entry(states.get<ChannelWindowInitialPayloads>(), label);
}

}  // namespace kyv::shell_windows
