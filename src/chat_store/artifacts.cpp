// The artifact list of a session: every file named in its messages, written
// by the AI for it, or received and sent in its channel conversation,
// resolved on disk where possible and merged so one file is listed once.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "chat_store/detail.h"
#include "chat_store/hooks.h"
#include "core/json_parse.h"
#include "core/utf8.h"
#include "doc_store/schema.h"
#include "doc_store/system_vault.h"

namespace kyv::chat_store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLabelText = "话题";
constexpr const char* kLabelSources = "来源";
constexpr const char* kLabelMeta = "消息";
constexpr const char* kLabelAiWrite = "AI 写入";
constexpr const char* kLabelInbox = "入站文件";
constexpr const char* kLabelOutbox = "会话产出";

std::string_view trim_chars(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view strip_leading(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.starts_with("./")) s.remove_prefix(2);
  return s;
}

// The key under which one file is listed once.
std::string candidate_key(std::string_view path) {
  std::string key(strip_leading(trim_chars(utf8::trim(path), "'\"")));
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::optional<std::string> mime_for(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  if (ext.size() < 2) return std::nullopt;
  static const std::map<std::string, std::string> kTypes = {
      {"md", "text/markdown"},  {"markdown", "text/markdown"}, {"txt", "text/plain"},
      {"png", "image/png"},     {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},     {"svg", "image/svg+xml"},      {"webp", "image/webp"},
      {"pdf", "application/pdf"}, {"json", "application/json"},
      {"excalidraw", "application/vnd.excalidraw+json"}};
  auto it = kTypes.find(utf8::to_ascii_lower(ext.substr(1)));
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> kind_from_rel(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  if (text.size() > 5 && text.starts_with("vault/")) text.remove_prefix(6);
  static const std::pair<std::string_view, const char*> kKinds[] = {
      {"inbox/", "inbox"},         {"reports/", "report"},    {"ai-writes/", "ai-write"},
      {"chats/", "outbox"},        {"KYV/incoming", "library"}, {"研究报告/", "library"}};
  for (auto [prefix, kind] : kKinds)
    if (text.starts_with(prefix)) return std::string(kind);
  return std::nullopt;
}

unsigned preference_score(const ChatSessionArtifact& a) {
  unsigned score = a.exists ? 100 : 0;
  if (a.kind == "library") score += 40;
  else if (a.kind == "report") score += 30;
  else if (a.kind == "ai-write") score += 20;
  else if (a.kind == "inbox") score += 10;
  if (!a.path.starts_with("vault/")) score += 5;
  return score;
}

std::optional<std::string> dedupe_key(const ChatSessionArtifact& a) {
  std::string key = candidate_key(a.path);
  std::string_view rest = key;
  if (rest.size() >= 15 && rest.starts_with("system-library/")) rest.remove_prefix(15);
  if (rest.starts_with("AIGC/writes/")) return std::string(rest);
  if (a.open_path) {
    std::string open = *a.open_path;
    std::replace(open.begin(), open.end(), '\\', '/');
    return open;
  }
  if (rest.size() > 2) return std::string(rest);
  return std::nullopt;
}

std::optional<std::string> mtime_millis(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return std::to_string(ms);
}

fs::path canonical_or_lexical(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool is_under(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator of the root
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// The roots an artifact may open in, after following links.
std::vector<fs::path> allowed_roots(const AppHandle& app) {
  std::vector<fs::path> roots;
  if (auto v = system_vault::vault_root(app)) roots.push_back(canonical_or_lexical(*v));
  if (auto s = system_vault::system_library_root(app)) roots.push_back(canonical_or_lexical(*s));
  if (auto w = system_vault::system_library_aigc_writes_dir(app)) roots.push_back(canonical_or_lexical(*w));
  if (auto state = doc_store::app_state(app)) {
    std::optional<fs::path> library;
    {
      std::lock_guard lock(state->library_path_mu);
      library = state->library_path;
    }
    if (library) roots.push_back(canonical_or_lexical(*library));
  }
  return roots;
}

bool contained(const fs::path& p, const std::vector<fs::path>& roots) {
  auto c = canonical_or_lexical(p);
  for (const auto& r : roots)
    if (is_under(c, r)) return true;
  return false;
}

std::optional<fs::path> under_library_root(const AppHandle& app, std::string_view text) {
  auto state = doc_store::app_state(app);
  if (!state) return std::nullopt;
  std::optional<fs::path> root;
  {
    std::lock_guard lock(state->library_path_mu);
    root = state->library_path;
  }
  if (!root) return std::nullopt;
  std::string_view rel = utf8::trim_end(strip_leading(text));
  fs::path built = *root;
  for (const auto& part : fs::path(std::string(rel))) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (built == *root || !built.has_parent_path()) return std::nullopt;
      built = built.parent_path();
      continue;
    }
    built /= part;
  }
  std::error_code ec;
  if (!is_under(built, *root) || !fs::is_regular_file(built, ec)) return std::nullopt;
  return built;
}

void push_files(const AppHandle& app, std::vector<fs::path> files, std::vector<ChatSessionArtifact>& list,
                std::set<std::string>& seen, const std::string& label, const std::string& kind) {
  for (const auto& f : files) {
    auto rel = system_vault::vault_rel_path(app, f);
    if (rel) push_artifact_candidate_with_kind(list, seen, *rel, std::nullopt, label, kind);
  }
}

Result<void> scan_messages(const AppHandle& app, const std::string& session_id,
                           std::vector<ChatSessionArtifact>& list, std::set<std::string>& seen) {
  static const RE2 kPathPattern(
      R"re((?P<path>(?:[A-Za-z]:)?[/\\][^\s"'<>]+\.(?:md|markdown|txt|png|jpe?g|gif|webp|svg|pdf|json|excalidraw)))re");
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt, conn.prepare("SELECT content, sources, meta, created_at FROM chat_sessions "
                                  "WHERE session_id = ?1 ORDER BY seq ASC"));
  KYV_TRY_VOID(stmt.bind_all(session_id));
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto content, stmt.get_text(0));
    KYV_TRY(auto sources, stmt.get_optional_text(1));
    KYV_TRY(auto meta, stmt.get_optional_text(2));
    KYV_TRY(auto created_at, stmt.get_text(3));
    const std::optional<std::string> time = created_at;
    re2::StringPiece input(content);
    std::string match;
    while (RE2::FindAndConsume(&input, kPathPattern, &match))
      push_artifact_candidate_with_kind(list, seen, match, time, kLabelText, std::nullopt);
    for (auto [text, label] : {std::pair{&sources, kLabelSources}, std::pair{&meta, kLabelMeta}}) {
      if (!*text) continue;
      if (auto parsed = parse_json_unmarked(**text))
        collect_artifact_candidates_from_json_walk(*parsed, list, seen, time, label);
    }
  }
  return ok();
}

void collect_ai_writes(const AppHandle& app, const std::string& session_id, std::vector<ChatSessionArtifact>& list,
                       std::set<std::string>& seen) {
  if (auto files = system_vault::list_ai_write_files_for_session(app, session_id)) {
    const std::string prefix = fmt::format("vault/ai-writes/{}/", session_id);
    for (const auto& f : *files) {
      auto rel = system_vault::vault_rel_path(app, f);
      if (!rel) continue;
      if (rel->starts_with(prefix) && seen.contains(candidate_key(rel->substr(prefix.size())))) continue;
      push_artifact_candidate_with_kind(list, seen, *rel, std::nullopt, kLabelAiWrite, "ai-write");
    }
  }
  auto rows = detail::aigc_write_rows(
      app, "SELECT rel_path, created_at FROM chat_session_aigc_writes WHERE session_id = ?1 ORDER BY created_at DESC",
      session_id);
  for (const auto& [rel, at] : rows) push_artifact_candidate_with_kind(list, seen, rel, at, kLabelAiWrite, "ai-write");
}

void collect_thread_files(const AppHandle& app, const std::string& session_id,
                          std::vector<ChatSessionArtifact>& list, std::set<std::string>& seen) {
  auto resolve = hooks().resolve_outbound_thread_id;
  if (!resolve) return;
  auto thread = resolve(app, session_id);
  if (!thread || !*thread) return;
  if (auto inbox = system_vault::list_chat_filebox_files(app, **thread, true))
    push_files(app, std::move(*inbox), list, seen, kLabelInbox, "inbox");
  if (auto outbox = system_vault::list_chat_filebox_files(app, **thread, false))
    push_files(app, std::move(*outbox), list, seen, kLabelOutbox, "ai-write");
}

void enrich(const AppHandle& app, ChatSessionArtifact& a) {
  a.open_path = resolve_session_artifact_open_path(app, a.path);
  a.exists = a.open_path.has_value();
  if (!a.kind) {
    if (a.path.size() >= 14 && a.path.starts_with("system-library")) {
      a.kind = "system-library";
    } else {
      a.kind = kind_from_rel(a.path);
      if (!a.kind && a.open_path) {
        if (auto root = system_vault::vault_root(app)) {
          fs::path open(*a.open_path);
          if (is_under(open, *root)) {
            std::string rel = utf8::from_lossy(open.lexically_relative(*root).generic_string());
            a.kind = kind_from_rel(rel);
          }
        }
      }
    }
  }
  if (a.exists) {
    if (auto ms = mtime_millis(*a.open_path)) {
      a.modified_at = ms;
      if (!a.created_at) a.created_at = ms;
    }
  }
}

std::vector<ChatSessionArtifact> merge(std::vector<ChatSessionArtifact> list) {
  std::map<std::string, size_t> best;
  std::vector<std::optional<std::string>> keys;
  keys.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    keys.push_back(dedupe_key(list[i]));
    if (!keys[i]) continue;
    auto [it, inserted] = best.emplace(*keys[i], i);
    if (!inserted && preference_score(list[i]) > preference_score(list[it->second])) it->second = i;
  }
  std::set<std::string> kept_ids;
  for (const auto& [key, index] : best) kept_ids.insert(list[index].id);
  std::vector<ChatSessionArtifact> out;
  for (size_t i = 0; i < list.size(); ++i)
    if (!keys[i] || kept_ids.contains(list[i].id)) out.push_back(std::move(list[i]));
  return out;
}

}  // namespace

void push_artifact_candidate_with_kind(std::vector<ChatSessionArtifact>& list, std::set<std::string>& seen,
                                       std::string_view raw_path, const std::optional<std::string>& created_at,
                                       const std::string& source, const std::optional<std::string>& kind) {
  const std::string cleaned(trim_chars(trim_chars(utf8::trim(raw_path), "\""), "'"));
  std::string_view name = utf8::trim(cleaned);
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name = name.substr(cut + 1);
  const std::string lower = utf8::to_ascii_lower(utf8::trim(name));
  if (lower == "desktop.ini" || lower == ".ds_store" || lower == "thumbs.db") return;
  std::string key = candidate_key(cleaned);
  if (key.size() < 3 || !seen.insert(key).second) return;
  ChatSessionArtifact a;
  a.id = fmt::format("{}:{}", source, key);
  std::string title = fs::path(cleaned).filename().string();
  a.title = title.empty() || !utf8::is_valid(title) ? cleaned : title;
  a.path = cleaned;
  a.kind = kind;
  a.mime_type = mime_for(cleaned);
  a.source = source;
  a.created_at = created_at;
  list.push_back(std::move(a));
}

void collect_artifact_candidates_from_json_walk(const Json& value, std::vector<ChatSessionArtifact>& list,
                                                std::set<std::string>& seen,
                                                const std::optional<std::string>& created_at,
                                                const std::string& source) {
  static const std::set<std::string> kWalked = {"absolutePath", "absolute_path", "attachedDocs", "attached_docs",
                                                "filePath",     "file_path",     "libraryRelPath",
                                                "library_rel_path", "path",      "url"};
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos)
      push_artifact_candidate_with_kind(list, seen, s, created_at, source, std::nullopt);
  } else if (value.is_array()) {
    for (const auto& v : value) collect_artifact_candidates_from_json_walk(v, list, seen, created_at, source);
  } else if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it)
      if (kWalked.contains(it.key())) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) collect_artifact_candidates_from_json_walk(value.at(k), list, seen, created_at, source);
  }
}

std::optional<std::string> resolve_session_artifact_open_path(const AppHandle& app, std::string_view text) {
  auto t = utf8::trim(text);
  if (t.empty()) return std::nullopt;
  const auto roots = allowed_roots(app);
  auto accept = [&](const std::optional<fs::path>& p) -> std::optional<std::string> {
    if (!p || !contained(*p, roots)) return std::nullopt;
    return utf8::from_lossy(p->string());
  };
  if (auto p = accept(system_vault::resolve_vault_path(app, t))) return p;
  if (auto p = accept(system_vault::resolve_system_library_file_path(app, t))) return p;
  if (auto p = accept(system_vault::resolve_aigc_writes_file_path(app, t))) return p;
  if (system_vault::strip_system_library_prefix(t)) {
    if (auto dir = system_vault::resolve_system_library_dir_path(app, t)) {
      std::error_code ec;
      if (fs::exists(fs::status(*dir, ec)))
        if (auto p = accept(*dir)) return p;
    }
  }
  // An absolute path opens only when it lies inside one of the known roots.
  const fs::path as_path{std::string(t)};
  std::error_code ec;
  if (as_path.is_absolute() && fs::is_regular_file(as_path, ec))
    if (auto p = accept(as_path)) return p;
  return accept(under_library_root(app, t));
}

Result<std::vector<ChatSessionArtifact>> chat_session_list_artifacts_impl(const AppHandle& app,
                                                                          const std::string& session_id,
                                                                          bool scan_messages_flag) {
  std::vector<ChatSessionArtifact> list;
  std::set<std::string> seen;
  if (scan_messages_flag) KYV_TRY_VOID(scan_messages(app, session_id, list, seen));
  collect_ai_writes(app, session_id, list, seen);
  collect_thread_files(app, session_id, list, seen);
  for (auto& a : list) enrich(app, a);
  return merge(std::move(list));
}

}  // namespace kyv::chat_store
