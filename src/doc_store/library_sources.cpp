#include "doc_store/library_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "core/hash.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/settings.h"
#include "doc_store/text_util.h"
#include "fs_watch/fs_watch.h"
#include "platform/shell.h"

namespace kyv::library_sources {

namespace fs = std::filesystem;
using doc_store::config_set;
using doc_store::get_ai_config;

namespace {

constexpr uint64_t kLargeFileCount = 500;
constexpr uint64_t kLargeBytes = 209715200;  // 200 MiB

bool in_set(std::string_view ext, std::initializer_list<std::string_view> set) {
  if (ext.empty() || ext.size() > 15) return false;
  auto lower = utf8::to_ascii_lower(ext);
  return std::find(set.begin(), set.end(), lower) != set.end();
}

bool is_indexable_ext_ci(std::string_view ext) {
  return in_set(ext, {"md",   "markdown", "txt",  "text", "pdf",  "doc",  "docx", "docm", "xls",
                      "xlsx", "xlsm",     "xlsb", "ppt",  "pptx", "pptm", "pps",  "ppsx", "ppsm",
                      "pot",  "odt",      "ods",  "odp",  "rtf",  "csv",  "epub", "html", "htm"});
}

bool is_drop_image_ext(std::string_view ext) { return in_set(ext, {"png", "jpg", "jpeg", "gif", "svg", "webp"}); }

// The text after the last dot of the last component ("" for ".profile").
std::string_view extension_of(std::string_view rel) {
  auto slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string last_component_or_whole(const std::string& path) {
  fs::path p(path);
  std::string last = p.filename().native();
  if (!last.empty() && utf8::is_valid(last)) return last;
  return path;
}

// The text of `p` relative to `base` ("/" separators), when it lies under it.
std::optional<std::string> rel_under(const fs::path& p, const fs::path& base) {
  if (!doc_store::detail::path_is_under(p, base)) return std::nullopt;
  auto rel = p.lexically_relative(base);
  std::string text = doc_store::detail::slashes(doc_store::detail::lossy(rel));
  if (text.empty() || text == ".") return std::nullopt;
  return text;
}

// ---- Source watchers.

struct SourceWatcherGuard {
  std::unique_ptr<fs_watch::Watcher> watcher;
};

std::mutex g_watchers_mu;
std::map<std::string, SourceWatcherGuard> g_watchers;  // guarded by g_watchers_mu

bool skipped_source_rel(std::string_view rel) {
  return rel.starts_with("KYV/derived/") || rel.starts_with("KYV/incoming/") ||
         rel.find("/.git/") != std::string_view::npos;
}

// Every indexable file of the folder: what a source reports after its
// watcher lost events.
std::vector<std::string> rescan_indexable(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (!it->is_regular_file(tec)) continue;
    auto rel = rel_under(it->path(), folder);
    if (rel && !skipped_source_rel(*rel) && is_indexable_ext_ci(extension_of(*rel))) out.push_back(*rel);
  }
  return out;
}

}  // namespace

void source_callback(const AppHandle& app, const DeskLibrarySource& source, const fs::path& folder,
                     const fs_watch::Event& event) {
  bool deleted = event.kind == fs_watch::ChangeKind::Removed || event.kind == fs_watch::ChangeKind::Renamed;
  std::vector<std::string> paths;
  if (event.kind == fs_watch::ChangeKind::Overflow) {
    // Events were lost: report every indexable file, marked as possibly
    // deleted so that receivers check each path on disk. Lost deletions
    // leave no file to list, so the folder itself (".") is reported too:
    // whatever a receiver holds under it may be gone.
    paths = rescan_indexable(folder);
    paths.push_back(std::string(kWholeSourcePath));
    deleted = true;
  }
  for (const auto& p : event.paths) {
    auto rel = rel_under(p, folder);
    if (!rel || skipped_source_rel(*rel)) continue;
    if (!deleted && !is_indexable_ext_ci(extension_of(*rel))) continue;
    paths.push_back(*rel);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.empty() || !app.shell) return;
  Json payload = Json::object();
  payload["sourceId"] = source.id;
  payload["sourceLabel"] = source.label;
  payload["basePath"] = doc_store::detail::lossy(folder);
  payload["paths"] = paths;
  payload["deleted"] = deleted;
  app.shell->emit("desk-library-source-changed", payload);
}

namespace {

Result<SourceWatcherGuard> start_source_watcher(const AppHandle& app, const DeskLibrarySource& source) {
  fs::path folder(source.path);
  KYV_TRY(auto watcher, fs_watch::Watcher::start(folder, [app, source, folder](const fs_watch::Event& e) {
            source_callback(app, source, folder, e);
          }));
  return SourceWatcherGuard{std::move(watcher)};
}


}  // namespace

Json to_json(const DeskLibrarySource& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["label"] = s.label;
  j["path"] = s.path;
  j["sourceType"] = json_util::value_or_null(s.source_type);
  return j;
}

Json to_json(const std::vector<DeskLibrarySource>& list) {
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(to_json(s));
  return arr;
}

Json to_json(const DeskLibrarySourcesPayload& p) {
  Json j = Json::object();
  j["sources"] = to_json(p.sources);
  j["defaultWriterSourceId"] = json_util::value_or_null(p.default_writer_source_id);
  return j;
}

Json to_json(const DeskDropPathInfo& d) {
  Json j = Json::object();
  j["path"] = d.path;
  j["kind"] = d.kind;
  j["indexable"] = d.indexable;
  j["fileCount"] = d.file_count;
  j["totalBytes"] = d.total_bytes;
  j["large"] = d.large;
  return j;
}

std::string normalize_path_str(std::string_view path) {
  std::string s(utf8::trim(path));
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string derived_source_id(std::string_view normalized_path) {
  return fmt::format("local-{:016x}", hash::fnv1a_64(normalized_path));
}

std::string if_empty_else(const std::string& text, const std::string& path) {
  if (!text.empty()) return text;
  return last_component_or_whole(path);
}

std::vector<DeskLibrarySource> normalize_sources(const std::vector<DeskLibrarySource>& list) {
  std::vector<DeskLibrarySource> out;
  std::set<std::string> seen;
  for (const auto& s : list) {
    std::string path = normalize_path_str(s.path);
    if (path.empty() || !seen.insert(path).second) continue;
    DeskLibrarySource n;
    n.id = std::string(utf8::trim(s.id));
    if (n.id.empty()) n.id = derived_source_id(path);
    n.label = if_empty_else(std::string(utf8::trim(s.label)), path);
    n.source_type = s.source_type ? *s.source_type : std::string("local");
    n.path = path;
    out.push_back(std::move(n));
  }
  return out;
}

Result<DeskLibrarySourcesPayload> list_sources(const AppHandle& app) {
  KYV_TRY(auto raw, get_ai_config(app, kSourcesKey));
  std::vector<DeskLibrarySource> parsed;
  if (raw && !utf8::trim(*raw).empty()) {
    // A stored value that does not read as a list of sources counts as none.
    if (auto read = decode::decode_text<std::vector<DeskLibrarySource>>(*raw)) parsed = std::move(*read);
  }
  DeskLibrarySourcesPayload payload;
  payload.sources = normalize_sources(parsed);
  KYV_TRY(auto writer, get_ai_config(app, kDefaultWriterKey));
  if (writer) {
    std::string id(utf8::trim(*writer));
    if (!id.empty() && std::any_of(payload.sources.begin(), payload.sources.end(),
                                   [&](const DeskLibrarySource& s) { return s.id == id; }))
      payload.default_writer_source_id = id;
  }
  return payload;
}

Result<DeskLibrarySourcesPayload> desk_library_sources_list(const AppHandle& app, std::optional<bool> skip_sync) {
  KYV_TRY(auto payload, list_sources(app));
  if (!skip_sync.value_or(false)) sync_source_watchers(app, payload.sources);
  return payload;
}

Result<void> desk_library_sources_sync_watchers(const AppHandle& app) {
  KYV_TRY_VOID(desk_library_sources_list(app, false));
  return ok();
}

Result<std::vector<DeskLibrarySource>> desk_library_sources_set(const AppHandle& app,
                                                                const std::vector<DeskLibrarySource>& sources) {
  KYV_TRY(auto current, list_sources(app));
  std::map<std::string, std::string> id_by_path;
  for (const auto& s : current.sources) id_by_path.emplace(s.path, s.id);
  auto next = normalize_sources(sources);
  for (auto& s : next) {
    auto it = id_by_path.find(s.path);
    s.id = it != id_by_path.end() ? it->second : derived_source_id(s.path);
  }
  KYV_TRY_VOID(config_set(app, kSourcesKey, to_json(next).dump()));
  sync_source_watchers(app, next);
  return next;
}

Result<void> desk_library_default_writer_set(const AppHandle& app, const std::optional<std::string>& source_id) {
  KYV_TRY(auto current, list_sources(app));
  std::string id = source_id ? std::string(utf8::trim(*source_id)) : std::string();
  if (!id.empty() && std::none_of(current.sources.begin(), current.sources.end(),
                                  [&](const DeskLibrarySource& s) { return s.id == id; }))
    return fail(kNoDefaultWriterText);
  return config_set(app, kDefaultWriterKey, id);
}

Result<DeskDropPathInfo> classify_drop_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(fmt::format("读取拖入路径失败：{}（路径 {}）", doc_store::detail::os_error_text(errno), path));
  DeskDropPathInfo info;
  info.path = normalize_path_str(path);
  if (S_ISDIR(st.st_mode)) {
    info.kind = "folder";
    info.indexable = true;
    std::vector<fs::path> stack{fs::path(path)};
    bool stop = false;
    while (!stack.empty() && !stop) {
      fs::path dir = std::move(stack.back());
      stack.pop_back();
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) return fail(doc_store::detail::os_error_text(ec));
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        struct stat est {};
        if (::lstat(it->path().c_str(), &est) == 0) {
          if (S_ISREG(est.st_mode)) {
            ++info.file_count;
            uint64_t size = static_cast<uint64_t>(est.st_size);
            info.total_bytes = info.total_bytes > UINT64_MAX - size ? UINT64_MAX : info.total_bytes + size;
          } else if (S_ISDIR(est.st_mode)) {
            stack.push_back(it->path());
          }
        }
        if (info.file_count > kLargeFileCount || info.total_bytes > kLargeBytes) {
          stop = true;
          break;
        }
      }
      if (ec) return fail(doc_store::detail::os_error_text(ec));
    }
    info.large = info.file_count > kLargeFileCount || info.total_bytes > kLargeBytes;
    return info;
  }
  std::string name = fs::path(path).filename().native();
  std::string ext;
  if (auto e = extension_of(name); !e.empty() && utf8::is_valid(e)) ext = utf8::to_ascii_lower(e);
  info.kind = is_drop_image_ext(ext) ? "image" : "document";
  info.indexable = is_indexable_ext_ci(ext);
  info.file_count = 1;
  info.total_bytes = static_cast<uint64_t>(st.st_size);
  info.large = false;
  return info;
}

Result<std::vector<DeskDropPathInfo>> desk_classify_drop_paths(const std::vector<std::string>& paths) {
  std::vector<DeskDropPathInfo> out;
  for (const auto& p : paths) {
    std::string trimmed(utf8::trim(p));
    if (trimmed.empty()) continue;
    KYV_TRY(auto info, classify_drop_path(trimmed));
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::string> resolve_library_source_label(const AppHandle& app, const std::string& source_id,
                                                        const std::optional<std::string>& base_path) {
  std::string id(utf8::trim(source_id));
  if (id.empty()) return std::nullopt;
  static const std::map<std::string, std::string> reserved = {
      {"__chat__", "会话"},   {"__vault__", "Vault"},           {"__memory__", "记忆"},
      {"__tech_cards__", "技术卡"}, {"__system_library__", "系统资料库"}};
  if (auto it = reserved.find(id); it != reserved.end()) return it->second;
  if (auto list = list_sources(app)) {
    for (const auto& s : list->sources) {
      if (s.id != id) continue;
      std::string label(utf8::trim(s.label));
      if (!label.empty()) return label;
      break;
    }
    if (base_path) {
      std::string norm = normalize_path_str(utf8::from_lossy(*base_path));
      if (!norm.empty()) {
        for (const auto& s : list->sources) {
          if (s.path != norm) continue;
          std::string label(utf8::trim(s.label));
          if (!label.empty()) return label;
          break;
        }
      }
    }
  }
  if (base_path) {
    std::string fallback = last_component_or_whole(*base_path);
    if (!fallback.empty()) return fallback;
  }
  return std::nullopt;
}

Result<std::vector<std::pair<std::string, std::string>>> list_local_library_bases_for_search(const AppHandle& app) {
  KYV_TRY(auto list, list_sources(app));
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> taken;
  auto is_local = [](const DeskLibrarySource& s) { return s.source_type.value_or("local") == "local"; };
  auto take = [&](const DeskLibrarySource& s) {
    std::string norm = normalize_path_str(s.path);
    if (norm.empty() || !taken.insert(norm).second) return;
    out.emplace_back(std::string(utf8::trim(s.label)), s.path);
  };
  if (list.default_writer_source_id)
    for (const auto& s : list.sources)
      if (s.id == *list.default_writer_source_id && is_local(s)) {
        take(s);
        break;
      }
  for (const auto& s : list.sources)
    if (is_local(s)) take(s);
  return out;
}

void sync_source_watchers(const AppHandle& app, const std::vector<DeskLibrarySource>& sources) {
  std::lock_guard lock(g_watchers_mu);
  std::set<std::string> ids;
  for (const auto& s : sources) ids.insert(s.id);
  for (auto it = g_watchers.begin(); it != g_watchers.end();) {
    if (ids.count(it->first)) ++it;
    else it = g_watchers.erase(it);
  }
  for (const auto& s : sources) {
    if (g_watchers.count(s.id)) continue;
    std::error_code ec;
    if (!fs::is_directory(s.path, ec)) continue;
    auto guard = start_source_watcher(app, s);
    if (!guard) {
      log::linef("library_sources", "watcher start failed {}: {}", s.path, guard.error());
      continue;
    }
    g_watchers.emplace(s.id, std::move(*guard));
  }
}

void release_all_source_watchers() {
  std::map<std::string, SourceWatcherGuard> dropped;
  std::lock_guard lock(g_watchers_mu);
  dropped.swap(g_watchers);
}

void resync_source_watchers_from_config(const AppHandle& app) {
  auto list = list_sources(app);
  if (!list) {
    log::linef("library_sources", "resync after import failed: {}", list.error());
    return;
  }
  sync_source_watchers(app, list->sources);
}

std::vector<std::string> watched_source_ids() {
  std::lock_guard lock(g_watchers_mu);
  std::vector<std::string> out;
  for (const auto& [id, guard] : g_watchers) out.push_back(id);
  return out;
}

}  // namespace kyv::library_sources
