#include "library_fs/paths.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "doc_store/library_sources.h"
#include "doc_store/paths.h"
#include "doc_store/system_vault.h"
#include "image_assets/resolve.h"
#include "library_fs/detail.h"
#include "library_fs/hooks.h"
#include "outbound_thread_policy/outbound_thread_policy.h"

namespace kyv::agent::library_fs {

namespace detail {

std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

std::string_view strip_dot_slash_pairs(std::string_view s) {
  while (s.starts_with("./")) s.remove_prefix(2);
  return s;
}

bool has_separator(std::string_view s) {
  return s.find('/') != std::string_view::npos || s.find('\\') != std::string_view::npos;
}

bool is_blank(const std::optional<std::string>& text) { return !text || utf8::trim(*text).empty(); }

bool path_exists(const fs::path& p) { return files::exists_quietly(p); }
bool is_file(const fs::path& p) { return files::is_regular_file_quietly(p); }
bool is_dir(const fs::path& p) { return files::is_directory_quietly(p); }

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

bool begins_with_components(const fs::path& p, const fs::path& root) {
  const auto a = components(p);
  const auto b = components(root);
  return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

Result<fs::path> confine(const fs::path& root, const fs::path& p) {
  return doc_store::resolve_in_root(root, p.native(), doc_store::RootItself::Allowed);
}

}  // namespace detail

namespace {

using namespace detail;

// "." dropped, ".." removing the last component kept; a ".." with only the
// file system's root (or nothing) left fails.
Result<fs::path> normalize_lexically(const fs::path& joined) {
  std::vector<fs::path> kept;
  for (const auto& c : joined) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (kept.empty() || (kept.size() == 1 && kept.front() == joined.root_path())) return fail(kAboveFileSystemRootText);
      kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  fs::path out;
  for (const auto& c : kept) out /= c;
  return out;
}

std::string cleaned_rel(std::string_view rel) {
  return std::string(utf8::trim_end(strip_dot_slash_pairs(strip_leading_slashes(utf8::trim(rel)))));
}

std::string without_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// The first entry of `dir`, in listing order, whose lossy name without
// blanks is `reduced`.
std::optional<fs::path> matching_entry(const fs::path& dir, std::string_view reduced, bool& listed) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  listed = !ec;
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8::from_lossy(it->path().filename().native());
    if (without_spaces(name) == reduced) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> accepted_by_some_root(const doc_store::AppHandle& app, const fs::path& candidate) {
  std::vector<fs::path> roots;
  if (auto base = agent_library_base(app)) roots.emplace_back(*base);
  if (auto sys = system_vault::system_library_root(app)) roots.push_back(*sys);
  if (auto vault = system_vault::vault_root(app)) roots.push_back(*vault);
  if (auto sources = library_sources::list_local_library_bases_for_search(app))
    for (const auto& [name, root] : *sources) roots.emplace_back(root);
  for (const auto& root : roots)
    if (auto ok = confine(root, candidate)) return candidate;
  return std::nullopt;
}

// The file name of a received-file reference "KYV/incoming/{app|feishu|wechat}/{name}".
std::optional<std::string> received_file_name(std::string_view path) {
  std::string_view s = strip_leading_slashes(strip_dot_slash_pairs(utf8::trim(path)));
  constexpr std::string_view kIncoming = "KYV/incoming/";
  if (!s.starts_with(kIncoming)) return std::nullopt;
  s.remove_prefix(kIncoming.size());
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view word = s.substr(0, slash);
  if (word != "app" && word != "feishu" && word != "wechat") return std::nullopt;
  const std::string_view name = s.substr(slash + 1);
  const std::string_view trimmed = utf8::trim(name);
  if (trimmed.empty() || has_separator(trimmed)) return std::nullopt;
  return std::string(name);
}

struct Fileboxes {
  fs::path outbox;
  fs::path inbox;
};

// The conversation's thread, when the session names one.
std::optional<std::string> session_thread(const doc_store::AppHandle& app,
                                          const std::optional<std::string>& session_id) {
  if (is_blank(session_id)) return std::nullopt;
  auto thread = outbound_thread_policy::resolve_outbound_thread_id(app, std::string(utf8::trim(*session_id)),
                                                                   std::nullopt, std::nullopt);
  if (!thread || !*thread) return std::nullopt;
  return **thread;
}

Result<Fileboxes> fileboxes(const doc_store::AppHandle& app, std::string_view thread) {
  KYV_TRY(auto outbox, system_vault::vault_chat_outbox_dir_path(app, thread));
  KYV_TRY(auto inbox, system_vault::vault_chat_inbox_dir_path(app, thread));
  return Fileboxes{std::move(outbox), std::move(inbox)};
}

// Steps that end the read resolution give a path or a failure; the others
// give nothing and the resolution goes on.
using Step = std::optional<Result<fs::path>>;

Step confined_file(const std::optional<fs::path>& file, const Result<fs::path>& root) {
  if (!file) return std::nullopt;
  if (!root) return Result<fs::path>(fail(root.error()));
  return confine(*root, *file);
}

Step image_store_or_document(const doc_store::AppHandle& app, std::string_view path) {
  if (path.size() >= 4 && path.starts_with("KYV/"))
    if (auto image = image_assets::resolve_library_image_absolute_path(app, path))
      if (auto ok = accepted_by_some_root(app, *image)) return Result<fs::path>(*ok);
  if (auto document = image_assets::resolve_library_document_absolute_path(app, path))
    if (auto ok = accepted_by_some_root(app, *document)) return Result<fs::path>(*ok);
  return std::nullopt;
}

Step conversation_files(const doc_store::AppHandle& app, std::string_view path,
                        const std::optional<std::string>& session_id) {
  if (auto name = received_file_name(path)) {
    if (auto thread = session_thread(app, session_id))
      if (auto boxes = fileboxes(app, *thread))
        if (auto found = outbound_channel::resolve_attachment_in_filebox_dirs(boxes->outbox, boxes->inbox, *name))
          return Result<fs::path>(*found);
  }
  if (has_separator(path)) return std::nullopt;
  auto thread = session_thread(app, session_id);
  if (!thread) return std::nullopt;
  auto boxes = fileboxes(app, *thread);
  if (!boxes) return Result<fs::path>(fail(boxes.error()));
  if (auto found = outbound_channel::resolve_attachment_in_filebox_dirs(boxes->outbox, boxes->inbox, path))
    return Result<fs::path>(*found);
  return std::nullopt;
}

Step library_source(const doc_store::AppHandle& app, std::string_view path) {
  auto sys = system_vault::system_library_root(app);
  if (!sys) return std::nullopt;
  auto sources = library_sources::list_local_library_bases_for_search(app);
  const std::vector<std::pair<std::string, std::string>> none;
  auto hit = resolve_host_catalog_dir_for_tool(path, *sys, sources ? *sources : none);
  if (!hit) return std::nullopt;
  auto found = agent_resolve_path_with_space_fallback(hit->root, hit->rel);
  if (!found || path_exists(*found)) return found;
  return std::nullopt;
}

Step bare_system_name(const doc_store::AppHandle& app, std::string_view name) {
  const auto aigc = system_vault::system_library_aigc_writes_dir(app);
  if (aigc && is_file(*aigc / std::string(name))) return confine(*aigc, *aigc / std::string(name));
  if (auto legacy = system_vault::resolve_aigc_writes_legacy_session_file(app, name))
    return confined_file(legacy, aigc);
  if (auto sys = system_vault::system_library_root(app); sys && is_file(*sys / std::string(name)))
    return confine(*sys, *sys / std::string(name));
  return std::nullopt;
}

}  // namespace

std::string normalize_tool_rel_path(std::string_view tool_path) {
  const std::string_view trimmed = utf8::trim(tool_path);
  const std::string_view s = strip_dot_slash_pairs(strip_leading_slashes(trimmed));
  if (s.empty()) return std::string();
  const std::string_view first = s.substr(0, s.find('/'));
  if (utf8::eq_ignore_ascii_case(first, "library")) return std::string(strip_leading_slashes(s.substr(first.size())));
  return std::string(trimmed);
}

Result<fs::path> agent_resolve_path(const fs::path& root, std::string_view rel) {
  if (utf8::trim(rel).empty()) return root;
  const std::string cleaned = cleaned_rel(rel);
  KYV_TRY(fs::path resolved, normalize_lexically(root / cleaned));
  if (!begins_with_components(resolved, root)) return fail(kOutsideRootText);
  KYV_TRY_VOID(confine(root, resolved));
  return resolved;
}

Result<fs::path> agent_resolve_path_with_space_fallback(const fs::path& root, std::string_view rel) {
  KYV_TRY(fs::path direct, agent_resolve_path(root, rel));
  if (path_exists(direct)) return direct;
  const std::string cleaned = cleaned_rel(rel);
  std::vector<std::string_view> segments;
  for (std::string_view rest = cleaned; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.empty()) return root;
  fs::path current = root;
  for (std::string_view segment : segments) {
    const fs::path candidate = current / std::string(segment);
    if (path_exists(candidate)) {
      current = candidate;
      continue;
    }
    if (!is_dir(current)) return fail(fmt::format("路径不存在: {}", cleaned));
    const std::string reduced = without_spaces(utf8::trim(segment));
    bool listed = false;
    std::optional<fs::path> match;
    if (!reduced.empty()) match = matching_entry(current, reduced, listed);
    if (!match)
      return fail(fmt::format("路径不存在: {}（未找到与「{}」匹配的条目，请检查名称与空格）", cleaned, segment));
    current = *match;
  }
  KYV_TRY(fs::path found, normalize_lexically(current));
  if (!begins_with_components(found, root)) return fail(kOutsideRootText);
  KYV_TRY_VOID(confine(root, found));
  return found;
}

std::optional<HostCatalogHit> resolve_host_catalog_dir_for_tool(
    std::string_view tool_path, const fs::path& system_library_root,
    const std::vector<std::pair<std::string, std::string>>& sources) {
  std::string text(utf8::trim(tool_path));
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view s = strip_dot_slash_pairs(strip_leading_slashes(text));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  if (s == kSystemLibraryDisplayName) return HostCatalogHit{system_library_root, "", "system-library"};
  if (s.starts_with(std::string(kSystemLibraryDisplayName) + "/")) {
    std::string rest(s.substr(kSystemLibraryDisplayName.size() + 1));
    std::string label = rest.empty() ? std::string("system-library") : "system-library/" + rest;
    return HostCatalogHit{system_library_root, std::move(rest), std::move(label)};
  }
  std::vector<std::pair<std::string_view, const std::string*>> ordered;
  for (const auto& [name, root] : sources) {
    const std::string_view trimmed = utf8::trim(name);
    if (!trimmed.empty()) ordered.emplace_back(trimmed, &root);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });
  for (const auto& [name, root] : ordered) {
    if (s == name) return HostCatalogHit{fs::path(*root), "", fmt::format("{}/", name)};
    if (s.size() > name.size() && s.starts_with(name) && s[name.size()] == '/') {
      std::string rest(s.substr(name.size() + 1));
      std::string label = fmt::format("{}/{}/", name, rest);
      return HostCatalogHit{fs::path(*root), std::move(rest), std::move(label)};
    }
  }
  return std::nullopt;
}

Result<fs::path> agent_fs_resolve_read_path(const doc_store::AppHandle& app, std::string_view tool_path,
                                            const std::optional<std::string>& session_id) {
  KYV_TRY_VOID(doc_store::refuse_nul(tool_path));
  const std::string path = normalize_tool_rel_path(tool_path);

  if (auto step = confined_file(system_vault::resolve_system_library_file_path(app, path),
                                system_vault::system_library_root(app)))
    return *step;
  if (auto file = system_vault::resolve_aigc_writes_file_path(app, path))
    return *confined_file(file, system_vault::system_library_aigc_writes_dir(app));
  if (auto file = system_vault::resolve_vault_file_path(app, path))
    return *confined_file(file, system_vault::vault_root(app));
  if (auto step = image_store_or_document(app, path)) return *step;
  if (auto step = conversation_files(app, path, session_id)) return *step;
  if (auto rest = system_vault::strip_system_library_prefix(path)) {
    KYV_TRY(fs::path root, system_vault::system_library_root(app));
    return agent_resolve_path_with_space_fallback(root, *rest);
  }
  if (auto step = library_source(app, path)) return *step;
  if (!has_separator(path))
    if (auto step = bare_system_name(app, path)) return *step;
  KYV_TRY(std::string base, agent_library_base(app));
  return agent_resolve_path_with_space_fallback(base, path);
}

Result<fs::path> agent_fs_write_base(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                                     const std::optional<std::string>& repo_id,
                                     const std::optional<std::string>& library_path) {
  if (!is_blank(repo_id) || !is_blank(library_path)) return fail(kUserLibraryRefusedText);
  bool skips = is_blank(session_id);
  if (auto hook = hooks().outbound_session_skips_thread_fence) {
    KYV_TRY(skips, hook(app, session_id));
  }
  if (!skips) {
    KYV_TRY(auto thread, outbound_thread_policy::resolve_outbound_thread_id(app, session_id, std::nullopt,
                                                                            std::nullopt));
    if (thread) return system_vault::ensure_vault_chat_outbox_dir(app, *thread);
  }
  return system_vault::system_library_aigc_writes_dir(app);
}

std::string normalize_rel_for_write_base(const doc_store::AppHandle& app, const fs::path& write_base,
                                         std::string_view rel) {
  if (auto aigc = system_vault::system_library_aigc_writes_dir(app);
      aigc && components(*aigc) == components(write_base))
    return system_vault::normalize_fw_rel_under_aigc_writes(rel);
  return std::string(utf8::trim(rel));
}

Result<fs::path> agent_fs_resolve_written_path(const doc_store::AppHandle& app, std::string_view tool_path,
                                               const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& repo_id,
                                               const std::optional<std::string>& library_path) {
  KYV_TRY_VOID(doc_store::refuse_nul(tool_path));
  const std::string path = normalize_tool_rel_path(tool_path);
  KYV_TRY(fs::path base, agent_fs_write_base(app, session_id, repo_id, library_path));
  return agent_resolve_path(base, normalize_rel_for_write_base(app, base, path));
}

std::string agent_fs_open_query_for_path(const doc_store::AppHandle& app, const fs::path& abs) {
  if (auto rel = system_vault::vault_rel_path(app, abs)) return *rel;
  if (auto rel = system_vault::system_library_rel_path(app, abs)) return *rel;
  auto slashed = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  };
  if (auto base = agent_library_base(app); base && begins_with_components(abs, *base)) {
    std::string out;
    const auto all = components(abs);
    for (size_t i = components(*base).size(); i < all.size(); ++i) {
      if (!out.empty()) out += '/';
      out += all[i].native();
    }
    return slashed(utf8::from_lossy(out));
  }
  return slashed(utf8::from_lossy(abs.native()));
}

}  // namespace kyv::agent::library_fs

namespace kyv::outbound_channel {

std::optional<std::filesystem::path> resolve_attachment_in_filebox_dirs(const std::filesystem::path& outbox,
                                                                       const std::filesystem::path& inbox,
                                                                       std::string_view name) {
  for (const auto* dir : {&outbox, &inbox}) {
    auto found = agent::library_fs::agent_resolve_path_with_space_fallback(*dir, name);
    if (found && agent::library_fs::detail::is_file(*found)) return *found;
  }
  return std::nullopt;
}

}  // namespace kyv::outbound_channel
