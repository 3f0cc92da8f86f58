#include "rag_session_prefs/rag_session_prefs.h"

#include <mutex>
#include <unordered_map>

#include "core/utf8.h"

namespace kyv::rag_session_prefs {
namespace {

// Lookups by string_view without building a std::string.
struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using Table = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

struct RunIngestState {
  WebImageIngestProfile profile;
  uint8_t vision_slots_used = 0;
};

struct Citations {
  std::mutex mu;
  Table<bool> map;  // guarded by mu
};

struct Ingest {
  std::mutex mu;
  Table<RunIngestState> map;  // guarded by mu
};

Citations& citations() {
  static Citations instance;
  return instance;
}

Ingest& ingest() {
  static Ingest instance;
  return instance;
}

}  // namespace

WebImageIngestProfile default_profile() { return {}; }
WebImageIngestProfile fast_profile() { return {6, 3, 1, 6, 32, 0}; }
WebImageIngestProfile deep_profile() { return {15, 6, 3, 18, 64, 8}; }

WebImageIngestProfile profile_for_reply_mode(std::optional<std::string_view> reply_mode) {
  if (!reply_mode) return default_profile();
  const std::string_view mode = utf8::trim(*reply_mode);
  if (mode == "fast") return fast_profile();
  if (mode == "deep") return deep_profile();
  return default_profile();
}

RagRunPrefsGuard::RagRunPrefsGuard(std::string request_id, std::optional<std::string_view> reply_mode,
                                   bool show_citations)
    : request_id_(std::move(request_id)) {
  {
    auto& c = citations();
    std::lock_guard lock(c.mu);
    c.map.insert_or_assign(request_id_, show_citations);
  }
  const WebImageIngestProfile profile = profile_for_reply_mode(reply_mode);
  auto& i = ingest();
  std::lock_guard lock(i.mu);
  i.map.insert_or_assign(request_id_, RunIngestState{profile, 0});
}

RagRunPrefsGuard::~RagRunPrefsGuard() {
  {
    auto& c = citations();
    std::lock_guard lock(c.mu);
    c.map.erase(request_id_);
  }
  auto& i = ingest();
  std::lock_guard lock(i.mu);
  i.map.erase(request_id_);
}

bool rag_show_citations_enabled(std::string_view request_id) {
  auto& c = citations();
  std::lock_guard lock(c.mu);
  auto it = c.map.find(request_id);
  return it == c.map.end() ? true : it->second;
}

WebImageIngestProfile web_image_ingest_profile(std::string_view request_id) {
  auto& i = ingest();
  std::lock_guard lock(i.mu);
  auto it = i.map.find(request_id);
  return it == i.map.end() ? default_profile() : it->second.profile;
}

bool try_consume_vision_slot(std::string_view request_id) {
  auto& i = ingest();
  std::lock_guard lock(i.mu);
  auto it = i.map.find(request_id);
  if (it == i.map.end()) return true;
  RunIngestState& state = it->second;
  if (state.vision_slots_used >= state.profile.vision_slots) return false;
  ++state.vision_slots_used;
  return true;
}

}  // namespace kyv::rag_session_prefs
