#include "vector_store/source_lifecycle.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/hash.h"
#include "core/json_util.h"
#include "core/sqlite_util.h"
#include "core/utf8.h"
#include "doc_store/doc_identities.h"
#include "doc_store/owned_schemas.h"
#include "doc_store/settings.h"
#include "doc_store/text_util.h"
#include "vector_store/index_writer.h"

namespace kyv::library_source_lifecycle {

namespace fs = std::filesystem;
using library_sources::DeskLibrarySource;

namespace {

constexpr const char* kNoCandidateText = "cleanup candidate 不存在或已失效";
constexpr const char* kStalePlanText = "cleanup plan 已变化或当前不安全，请重新生成计划";
constexpr const char* kGoneBeforeRecheckText = "cleanup candidate 在复核前消失";
constexpr const char* kGoneInTxText = "cleanup candidate 在事务复核前消失";
constexpr const char* kChangedInTxText = "cleanup 数据在事务开始前发生变化，请重新生成计划";

Json strings(const std::vector<std::string>& v) { return Json(v); }

uint64_t non_negative(int64_t n) { return n < 0 ? 0 : static_cast<uint64_t>(n); }

Result<uint64_t> count(sqlite::Connection& conn, std::string_view sql, const std::string& id) {
  KYV_TRY(auto n, conn.query_int64(sql, id));
  return non_negative(n.value_or(0));
}

Result<std::vector<std::string>> alias_paths(sqlite::Connection& conn, const std::string& alias) {
  KYV_TRY(auto stmt, conn.prepare("SELECT path FROM file_index_meta WHERE source_id = ?1\n"
                                  "UNION\n"
                                  "SELECT DISTINCT path FROM chunks WHERE source_id = ?1 AND path IS NOT NULL"));
  KYV_TRY_VOID(stmt.bind_all(alias));
  return sqlite::collect_texts(stmt);
}

// A stored path that still names a regular file inside the folder, reached
// without "..", a leading "." component or a link leading outside.
bool still_inside_as_file(const fs::path& folder, const std::string& q) {
  fs::path rel(q);
  if (q.empty() || rel.is_absolute()) return false;
  bool first = true;
  for (const auto& part : rel) {
    const auto& s = part.native();
    if (s == "..") return false;
    if (first && s == ".") return false;
    if (!s.empty()) first = false;
  }
  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  if (ec || !base.is_absolute()) return false;
  fs::path target = fs::canonical(folder / rel, ec);
  if (ec) return false;
  if (!doc_store::detail::path_is_under(target, base)) return false;
  return fs::is_regular_file(target, ec);
}

LibrarySourceCleanupResult already_applied(const std::string& a, const std::string& c) {
  LibrarySourceCleanupResult r;
  r.alias_source_id = a;
  r.canonical_source_id = c;
  r.already_applied = true;
  return r;
}

const LibrarySourceCleanupPlan* find_plan(const std::vector<LibrarySourceCleanupPlan>& plans, const std::string& a,
                                          const std::string& c) {
  for (const auto& p : plans)
    if (p.alias_source_id == a && p.canonical_source_id == c) return &p;
  return nullptr;
}

int64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace

Json to_json(const LibrarySourceCleanupPlan& p) {
  Json j = Json::object();
  j["aliasSourceId"] = p.alias_source_id;
  j["canonicalSourceId"] = p.canonical_source_id;
  j["normalizedPath"] = p.normalized_path;
  j["reason"] = p.reason;
  j["rawChunks"] = p.raw_chunks;
  j["fingerprintRows"] = p.fingerprint_rows;
  j["matchingPaths"] = strings(p.matching_paths);
  j["reindexPaths"] = strings(p.reindex_paths);
  j["obsoletePaths"] = strings(p.obsolete_paths);
  j["safeToApply"] = p.safe_to_apply;
  j["planDigest"] = p.plan_digest;
  return j;
}

Json to_json(const LibrarySourceCleanupResult& r) {
  Json j = Json::object();
  j["aliasSourceId"] = r.alias_source_id;
  j["canonicalSourceId"] = json_util::value_or_null(r.canonical_source_id);
  j["deletedChunks"] = r.deleted_chunks;
  j["deletedFileIndexRows"] = r.deleted_file_index_rows;
  j["deletedDocCardVectors"] = r.deleted_doc_card_vectors;
  j["deletedDocCardRegistrations"] = r.deleted_doc_card_registrations;
  j["preservedDocIdentities"] = r.preserved_doc_identities;
  j["reindexedPaths"] = r.reindexed_paths;
  j["alreadyApplied"] = r.already_applied;
  return j;
}

Json to_json(const LibrarySourceRemoveResult& r) {
  Json j = Json::object();
  j["sources"] = library_sources::to_json(r.sources);
  j["cleanup"] = to_json(r.cleanup);
  return j;
}

std::string legacy_alias_id(std::string_view normalized_path) {
  uint32_t h = 0;  // unsigned arithmetic wraps like the signed 32-bit original
  auto add = [&](uint32_t unit) { h = h * 31u + unit; };
  for (char32_t cp : utf8::chars(normalized_path)) {
    if (cp > 0xFFFF) {
      uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
      add(0xD800 + (v >> 10));
      add(0xDC00 + (v & 0x3FF));
    } else {
      add(static_cast<uint32_t>(cp));
    }
  }
  auto signed_h = static_cast<int32_t>(h);
  uint32_t magnitude = signed_h < 0 ? static_cast<uint32_t>(0u - h) : h;
  return fmt::format("local-{:x}", magnitude);
}

Result<FingerprintMap> fingerprints(sqlite::Connection& conn, const std::string& source_id) {
  KYV_TRY(auto stmt, conn.prepare("SELECT path, content_fingerprint FROM file_index_meta WHERE source_id = ?1"));
  KYV_TRY_VOID(stmt.bind_all(source_id));
  FingerprintMap out;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto path, stmt.get_text(0));
    KYV_TRY(auto fp, stmt.get_text(1));
    out[std::move(path)] = std::move(fp);
  }
  return out;
}

std::string plan_digest(const LibrarySourceCleanupPlan& plan, const FingerprintMap& alias_map,
                        const FingerprintMap& canonical_map) {
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s.push_back('\0');
      s += v[i];
    }
    return s;
  };
  std::string text;
  text += plan.alias_source_id + "\n";
  text += plan.canonical_source_id + "\n";
  text += plan.normalized_path + "\n";
  text += std::to_string(plan.raw_chunks) + "\n";
  text += std::to_string(plan.fingerprint_rows) + "\n";
  text += "match:" + joined(plan.matching_paths) + "\n";
  text += "reindex:" + joined(plan.reindex_paths) + "\n";
  text += "obsolete:" + joined(plan.obsolete_paths) + "\n";
  for (const auto& [path, fp] : alias_map) text += "alias-fingerprint:" + path + ":" + fp + "\n";
  for (const auto& [path, fp] : canonical_map) text += "canonical-fingerprint:" + path + ":" + fp + "\n";
  return fmt::format("{:016x}", hash::fnv1a_64(text));
}

Result<std::optional<LibrarySourceCleanupPlan>> build_cleanup_plan_for_source(sqlite::Connection& conn,
                                                                              const DeskLibrarySource& source,
                                                                              const std::set<std::string>& ids) {
  using Out = std::optional<LibrarySourceCleanupPlan>;
  LibrarySourceCleanupPlan plan;
  plan.normalized_path = library_sources::normalize_path_str(source.path);
  plan.alias_source_id = legacy_alias_id(plan.normalized_path);
  plan.canonical_source_id = source.id;
  if (plan.alias_source_id == source.id || ids.count(plan.alias_source_id)) return Out();
  KYV_TRY(plan.raw_chunks, count(conn, "SELECT COUNT(*) FROM chunks WHERE source_id = ?1", plan.alias_source_id));
  if (plan.raw_chunks == 0) return Out();
  KYV_TRY(auto alias_map, fingerprints(conn, plan.alias_source_id));
  KYV_TRY(auto canonical_map, fingerprints(conn, source.id));
  KYV_TRY(auto paths, alias_paths(conn, plan.alias_source_id));
  fs::path folder(plan.normalized_path);
  for (auto& q : paths) {
    auto a = alias_map.find(q);
    auto c = canonical_map.find(q);
    if (a != alias_map.end() && c != canonical_map.end() && a->second == c->second)
      plan.matching_paths.push_back(std::move(q));
    else if (still_inside_as_file(folder, q))
      plan.reindex_paths.push_back(std::move(q));
    else
      plan.obsolete_paths.push_back(std::move(q));
  }
  std::stable_sort(plan.matching_paths.begin(), plan.matching_paths.end());
  std::stable_sort(plan.reindex_paths.begin(), plan.reindex_paths.end());
  std::stable_sort(plan.obsolete_paths.begin(), plan.obsolete_paths.end());
  std::error_code ec;
  plan.safe_to_apply = !plan.normalized_path.empty() && fs::is_directory(folder, ec);
  plan.fingerprint_rows = alias_map.size();
  plan.plan_digest = plan_digest(plan, alias_map, canonical_map);
  return Out(std::move(plan));
}

Result<std::vector<LibrarySourceCleanupPlan>> cleanup_plans(const AppHandle& app) {
  KYV_TRY_VOID(migrate(app));
  KYV_TRY(auto list, library_sources::list_sources(app));
  std::set<std::string> ids;
  for (const auto& s : list.sources) ids.insert(s.id);
  KYV_TRY(auto conn, doc_store::db_conn(app));
  std::vector<LibrarySourceCleanupPlan> out;
  for (const auto& s : list.sources) {
    KYV_TRY(auto plan, build_cleanup_plan_for_source(conn, s, ids));
    if (plan) out.push_back(std::move(*plan));
  }
  return out;
}

Result<uint64_t> delete_source_card_vectors(sqlite::Connection& conn, const std::string& source_id) {
  KYV_TRY(auto n, conn.execute("DELETE FROM chunks WHERE source_id = '__memory__' AND path IN "
                               "(SELECT path FROM doc_card_sources WHERE source_id = ?1)",
                               source_id));
  return non_negative(n);
}

Result<LibrarySourceCleanupResult> delete_source_index_rows(sqlite::Connection& conn, const std::string& id) {
  LibrarySourceCleanupResult r;
  r.alias_source_id = id;
  KYV_TRY(r.preserved_doc_identities, count(conn, "SELECT COUNT(*) FROM doc_identities WHERE source_id = ?1", id));
  KYV_TRY(auto cards, delete_source_card_vectors(conn, id));
  r.deleted_doc_card_vectors = cards;
  KYV_TRY(auto chunks, conn.execute("DELETE FROM chunks WHERE source_id = ?1", id));
  r.deleted_chunks = non_negative(chunks);
  KYV_TRY(auto meta, conn.execute("DELETE FROM file_index_meta WHERE source_id = ?1", id));
  r.deleted_file_index_rows = non_negative(meta);
  KYV_TRY(auto regs, conn.execute("DELETE FROM doc_card_sources WHERE source_id = ?1", id));
  r.deleted_doc_card_registrations = non_negative(regs);
  KYV_TRY_VOID(conn.execute("DELETE FROM ai_config WHERE key = ?1", "ai_learning." + id));
  KYV_TRY_VOID(conn.execute("DELETE FROM ai_config WHERE key = ?1", "entity_distill_on_save." + id));
  return r;
}

Result<LibrarySourceRemoveResult> desk_library_source_remove(const AppHandle& app, const std::string& source_id) {
  KYV_TRY_VOID(migrate(app));
  KYV_TRY(auto list, library_sources::list_sources(app));
  std::vector<DeskLibrarySource> remaining;
  bool found = false;
  for (const auto& s : list.sources) {
    if (s.id == source_id) found = true;
    else remaining.push_back(s);
  }
  if (!found) return fail("资料库 source 不存在");
  std::string json = library_sources::to_json(remaining).dump();
  LibrarySourceRemoveResult out;
  {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn));
    KYV_TRY_VOID(conn.execute("INSERT OR REPLACE INTO ai_config (key, value) VALUES (?1, ?2)",
                              library_sources::kSourcesKey, json));
    KYV_TRY_VOID(conn.execute("DELETE FROM ai_config WHERE key = ?1 AND value = ?2",
                              library_sources::kDefaultWriterKey, source_id));
    KYV_TRY(out.cleanup, delete_source_index_rows(conn, source_id));
    KYV_TRY_VOID(tx.commit());
  }
  doc_store::invalidate_settings_cache();  // the settings rows changed by SQL
  library_sources::sync_source_watchers(app, remaining);
  out.sources = std::move(remaining);
  return out;
}

Result<LibrarySourceCleanupResult> desk_library_source_cleanup_apply(const AppHandle& app, const std::string& a,
                                                                     const std::string& c, const std::string& digest) {
  KYV_TRY_VOID(migrate(app));
  {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto target, alias_target(conn, a));
    if (target && *target == c) return already_applied(a, c);
  }
  KYV_TRY(auto plans, cleanup_plans(app));
  const auto* plan = find_plan(plans, a, c);
  if (!plan) return fail(kNoCandidateText);
  if (!plan->safe_to_apply || plan->plan_digest != digest) return fail(kStalePlanText);

  uint64_t reindexed = 0;
  for (const auto& path : plan->reindex_paths) {
    KYV_TRY_VOID(vector_store::index_file(app, fs::path(plan->normalized_path), path, c));
    ++reindexed;
  }

  KYV_TRY(auto fresh_plans, cleanup_plans(app));
  const auto* fresh = find_plan(fresh_plans, a, c);
  if (!fresh) return fail(kGoneBeforeRecheckText);
  if (!fresh->safe_to_apply || !fresh->reindex_paths.empty())
    return fail(fmt::format("仍有 {} 个路径未完成 canonical 重索引，拒绝清理", fresh->reindex_paths.size()));

  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto tx, sqlite::Transaction::begin(conn));
  KYV_TRY(auto target, alias_target(conn, a));
  if (target && *target == c) {
    KYV_TRY_VOID(tx.commit());
    return already_applied(a, c);
  }
  DeskLibrarySource source{c, "", fresh->normalized_path, std::string("local")};
  KYV_TRY(auto rebuilt, build_cleanup_plan_for_source(conn, source, {c}));
  if (!rebuilt) return fail(kGoneInTxText);
  if (rebuilt->plan_digest != fresh->plan_digest) return fail(kChangedInTxText);
  KYV_TRY(auto result, delete_source_index_rows(conn, a));
  KYV_TRY_VOID(conn.execute(
      "INSERT OR REPLACE INTO library_source_aliases (alias_source_id, canonical_source_id, normalized_path, reason, "
      "migrated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      a, c, fresh->normalized_path, fresh->reason, unix_seconds_now()));
  KYV_TRY_VOID(tx.commit());
  doc_store::invalidate_settings_cache();  // the source's settings rows went by SQL
  result.canonical_source_id = c;
  result.reindexed_paths = reindexed;
  return result;
}

}  // namespace kyv::library_source_lifecycle
