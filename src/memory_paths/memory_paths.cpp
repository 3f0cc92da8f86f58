#include "memory_paths/memory_paths.h"

#include <chrono>

#include "core/hash.h"
#include "core/utf8.h"
#include "doc_store/previews.h"

namespace kyv::memory {

std::string normalize_rel_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  size_t lead = out.find_first_not_of('/');
  out.erase(0, lead == std::string::npos ? out.size() : lead);
  return out;
}

Result<std::filesystem::path> memory_root_dir(const doc_store::AppHandle& app) {
  KYV_TRY(auto data, doc_store::resolve_app_data_dir(app));
  return data / "memory";
}

int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

std::string now_iso() { return std::to_string(now_millis()); }

Result<void> ensure_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && !std::filesystem::is_directory(dir)) return fail(ec.message());
  return ok();
}

Result<std::filesystem::path> semantic_dir(const doc_store::AppHandle& app) {
  KYV_TRY(auto root, memory_root_dir(app));
  auto dir = root / "semantic";
  KYV_TRY_VOID(ensure_dir(dir));
  return dir;
}

std::string topic_short_id(std::string_view text) {
  std::string message(text);
  message.push_back('\xFF');
  return fmt::format("{:016x}", hash::siphash_64(message));
}

Result<std::filesystem::path> semantic_card_file(const doc_store::AppHandle& app, std::string_view key,
                                                 std::string_view kind) {
  KYV_TRY(auto dir, semantic_dir(app));
  std::string name;
  if (kind == "topic") {
    name = "t-" + topic_short_id(key) + ".md";
  } else if (kind == "doc") {
    std::string_view k = key.starts_with("doc-") ? key.substr(4) : key;
    name = fmt::format("d-{}.md", k);
  } else {
    name = fmt::format("card-{}.md", key);
  }
  return dir / name;
}

bool is_semantic_card_rel_path(std::string_view rel) {
  std::string lower = utf8::to_ascii_lower(rel);
  return lower.size() >= 11 && (lower.starts_with("semantic/d-") || lower.starts_with("semantic/t-")) &&
         lower.ends_with(".md");
}

std::string_view semantic_card_body(std::string_view text) {
  if (!text.starts_with("---\n")) return text;
  size_t end = text.find("\n---\n", 3);
  if (end == std::string_view::npos) return text;
  std::string_view rest = text.substr(end + 5);
  if (rest.starts_with("\n")) rest.remove_prefix(1);
  return rest;
}

std::string snippet_for_card(std::string_view text, size_t max_chars) {
  if (max_chars == 0) return {};
  std::string cleaned = doc_store::strip_for_indexing(text);
  std::vector<std::string> sections;
  std::string current;
  auto keep = [&] {
    auto trimmed = utf8::trim_end(current);
    if (!utf8::trim(trimmed).empty()) sections.emplace_back(trimmed);
    current.clear();
  };
  std::string_view rest(cleaned);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ") || line.starts_with("## ") || line.starts_with("### ")) keep();
    current.append(line).push_back('\n');
  }
  keep();
  if (sections.empty()) return utf8::truncate_chars(cleaned, max_chars);
  size_t share = std::max<size_t>(max_chars / sections.size(), 200);
  size_t remaining = max_chars;
  std::string out;
  for (const auto& section : sections) {
    if (remaining == 0) break;
    std::string piece = utf8::truncate_chars(section, std::min(remaining, share));
    size_t n = utf8::char_count(piece);
    out += piece;
    if (!piece.ends_with('\n')) out.push_back('\n');
    out.push_back('\n');
    remaining = n >= remaining ? 0 : remaining - n;
  }
  return std::string(utf8::trim_end(out));
}

std::optional<std::string> map_rel_path_after_repoint(std::string_view path, std::string_view old_path,
                                                      std::string_view new_path, bool subtree) {
  std::string p = normalize_rel_path(path);
  if (p == old_path) return std::string(new_path);
  if (subtree && p.size() > old_path.size() && std::string_view(p).starts_with(old_path) && p[old_path.size()] == '/')
    return std::string(new_path) + p.substr(old_path.size());
  return std::nullopt;
}

std::string make_doc_identity(std::string_view source_id, std::string_view rel_path) {
  std::string message(source_id);
  message.push_back('\xFF');
  message += normalize_rel_path(rel_path);
  message.push_back('\xFF');
  return fmt::format("doc-{:016x}", hash::siphash_64(message));
}

Result<std::string> doc_identity_for_path(const doc_store::AppHandle& app, const std::string& source_id,
                                          const std::string& rel_path) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  std::string norm = normalize_rel_path(rel_path);
  KYV_TRY(auto found, conn.query_text("SELECT id FROM doc_identities WHERE source_id = ?1 AND latest_path = ?2 LIMIT 1",
                                      source_id, norm));
  if (found) return *found;
  std::string id = make_doc_identity(source_id, norm);
  int64_t now = now_millis();
  KYV_TRY_VOID(conn.execute("INSERT OR IGNORE INTO doc_identities (id, source_id, original_path, latest_path, "
                            "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            id, source_id, norm, norm, now, now));
  return id;
}

Result<DocIdentityRepoint> doc_identity_repoint_latest_paths_after_rename_conn(sqlite::Connection& conn,
                                                                              const std::string& source_id,
                                                                              const std::string& old_path,
                                                                              const std::string& new_path,
                                                                              bool subtree) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    KYV_TRY(auto stmt, conn.prepare("SELECT id, latest_path FROM doc_identities WHERE source_id = ?1"));
    KYV_TRY_VOID(stmt.bind_all(source_id));
    while (true) {
      KYV_TRY(bool row, stmt.step());
      if (!row) break;
      auto id = stmt.get_text(0);
      auto latest = stmt.get_text(1);
      if (id && latest) rows.emplace_back(std::move(*id), std::move(*latest));  // unreadable rows are skipped
    }
  }
  int64_t now = now_millis();
  DocIdentityRepoint out;
  for (auto& [id, latest] : rows) {
    auto mapped = map_rel_path_after_repoint(latest, old_path, new_path, subtree);
    if (!mapped || *mapped == latest) continue;
    KYV_TRY_VOID(conn.execute("UPDATE doc_identities SET latest_path = ?1, updated_at = ?2 WHERE id = ?3", *mapped,
                              now, id));
    ++out.moved;
    out.moves.push_back({id, latest, *mapped});
  }
  return out;
}

}  // namespace kyv::memory
