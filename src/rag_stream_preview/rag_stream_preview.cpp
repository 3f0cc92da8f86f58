#include "rag_stream_preview/rag_stream_preview.h"

#include <mutex>
#include <unordered_map>

#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::rag_stream_preview {
namespace {

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Table {
  std::mutex mu;
  // trimmed request id -> trimmed session id (never empty)
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> map;  // guarded by mu
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

void register_inner(std::string_view request_id, std::string_view session_id) {
  const std::string_view rid = utf8::trim(request_id);
  const std::string_view sid = utf8::trim(session_id);
  if (rid.empty() || sid.empty()) return;
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.map.insert_or_assign(std::string(rid), std::string(sid));
}

RagStreamPreviewGuard::RagStreamPreviewGuard(std::string request_id, std::string_view session_id)
    : request_id_(std::move(request_id)) {
  register_inner(request_id_, session_id);
}

RagStreamPreviewGuard::~RagStreamPreviewGuard() {
  const std::string_view rid = utf8::trim(request_id_);
  auto& t = table();
  std::lock_guard lock(t.mu);
  if (auto it = t.map.find(rid); it != t.map.end()) t.map.erase(it);
}

void emit_if_registered(const doc_store::AppHandle& app, std::string_view request_id, std::string_view chunk,
                        std::string_view accumulated) {
  if (chunk.empty()) return;
  std::string session_id;
  {
    auto& t = table();
    std::lock_guard lock(t.mu);
    auto it = t.map.find(utf8::trim(request_id));
    if (it == t.map.end()) return;
    session_id = it->second;
  }
  if (!app.shell) return;
  Json payload = Json::object();
  payload["session_id"] = std::move(session_id);
  payload["request_id"] = std::string(request_id);
  payload["chunk"] = std::string(chunk);
  payload["accumulated"] = std::string(accumulated);
  app.shell->emit(kStreamPreviewEvent, payload);
}

}  // namespace kyv::rag_stream_preview
