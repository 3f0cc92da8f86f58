#include "memory_records/entity_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

#include "core/files.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "memory_paths/memory_paths.h"
#include "memory_records/hooks.h"

namespace kyv::memory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntityPrefix = "entity-";

// ---- the entity folder -------------------------------------------------------

// Regular files (links followed) whose extension is exactly "json".
bool has_card_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

struct Fingerprint {
  uint64_t count = 0;  // saturating
  uint64_t sum = 0;    // wrapping
  bool operator==(const Fingerprint&) const = default;
};

// Walks the folder (not recursively) and calls visit(name, modified ms) for
// every card file, in the order the folder lists them, with one metadata call
// each. A folder that does not exist (or is no folder) has none.
template <class Visit>
Result<void> walk_card_files(const fs::path& dir, Visit&& visit) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return ok();
    return fail(os_error_text(errno));
  }
  const int dir_fd = ::dirfd(handle);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(handle);
      if (err != 0) return fail(os_error_text(err));
      return ok();
    }
    const std::string_view name = entry->d_name;
    if (!has_card_extension(name)) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    visit(name, ms < 0 ? 0 : ms);
  }
}

// The count and time sum of the card files, without keeping their names: a
// listing that finds them unchanged costs no more than the walk.
Result<Fingerprint> fingerprint_of(const fs::path& dir) {
  Fingerprint f;
  KYV_TRY_VOID(walk_card_files(dir, [&](std::string_view, int64_t modified_ms) {
    if (f.count != std::numeric_limits<uint64_t>::max()) ++f.count;
    f.sum += static_cast<uint64_t>(modified_ms);
  }));
  return f;
}

Result<std::vector<fs::path>> card_files(const fs::path& dir) {
  std::vector<fs::path> out;
  KYV_TRY_VOID(walk_card_files(dir, [&](std::string_view name, int64_t) { out.push_back(dir / name); }));
  return out;
}

// ---- the list cache ----------------------------------------------------------

struct ListCacheEntry {
  SharedEntityCards cards;
  Fingerprint fingerprint;
};

struct ListCache {
  std::mutex mu;
  std::map<fs::path, ListCacheEntry> by_dir;  // guarded by mu
};

ListCache& list_cache() {
  static ListCache cache;
  return cache;
}

KeyedLocks& card_locks() {
  static KeyedLocks locks;
  return locks;
}

// ---- loading -------------------------------------------------------------------

// Re-homes the one card file that holds `entity_id` to `target`.
Result<EntityCard> resolve_entity_file(const fs::path& dir, std::string_view entity_id, const fs::path& target) {
  KYV_TRY(auto files, card_files(dir));
  std::vector<fs::path> matches;
  for (const fs::path& file : files) {
    auto card = read_entity_from_path(file);
    if (card && card->entity_id == entity_id) matches.push_back(file);
  }
  if (matches.empty()) return fail(fmt::format("entity 源数据不存在: {}（可能未随手工复制带入）", entity_id));
  if (matches.size() > 1)
    return fail(fmt::format("entity 数据冲突: {} 对应 {} 个文件，拒绝自动覆盖", entity_id, matches.size()));
  std::error_code ec;
  fs::rename(matches.front(), target, ec);
  if (ec)
    return fail(fmt::format("entity 文件名与 entityId 不一致，自动归位失败: {} -> {}: {}", matches.front().string(),
                            target.string(), os_error_text(ec)));
  invalidate_entity_list_cache();
  return read_entity_from_path(target);
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- views ---------------------------------------------------------------------

bool passes(const std::optional<std::string>& filter, const std::string& value) {
  return !filter || filter->empty() || *filter == value;
}

// The lower-cased search texts of one shared card list, built once per list
// and dropped when the list is replaced: a search then costs a few substring
// tests per card instead of lower-casing every card's texts.
struct LoweredCard {
  std::string name;
  std::string entity_id;
  std::string summary;
  std::vector<std::string> aliases;

  bool contains(std::string_view query) const {
    if (name.find(query) != std::string::npos || entity_id.find(query) != std::string::npos ||
        summary.find(query) != std::string::npos)
      return true;
    return std::any_of(aliases.begin(), aliases.end(),
                       [&](const std::string& alias) { return alias.find(query) != std::string::npos; });
  }
};

std::shared_ptr<const std::vector<LoweredCard>> lowered_texts_of(const SharedEntityCards& cards) {
  static std::mutex mu;
  static std::weak_ptr<const std::vector<EntityCard>> built_for;  // guarded by mu
  static std::shared_ptr<const std::vector<LoweredCard>> built;    // guarded by mu
  {
    std::lock_guard lock(mu);
    if (built && built_for.lock() == cards) return built;
  }
  auto lowered = std::make_shared<std::vector<LoweredCard>>();
  lowered->reserve(cards->size());
  for (const EntityCard& card : *cards) {
    LoweredCard entry{utf8::to_lower(card.name), utf8::to_lower(card.entity_id),
                      utf8::to_lower(card.canonical_summary), {}};
    for (const std::string& alias : card.aliases) entry.aliases.push_back(utf8::to_lower(alias));
    lowered->push_back(std::move(entry));
  }
  std::lock_guard lock(mu);
  built_for = cards;
  built = std::move(lowered);
  return built;
}

}  // namespace

Result<fs::path> entity_dir(const doc_store::AppHandle& app) {
  KYV_TRY(auto root, memory_root_dir(app));
  fs::path dir = root / "entities";
  KYV_TRY_VOID(ensure_dir(dir));
  return dir;
}

std::string sanitize_entity_id(std::string_view id) {
  const std::string_view trimmed = utf8::trim(id);
  std::string kept;
  kept.reserve(trimmed.size());
  for (auto it = utf8::chars(trimmed).begin(); it != utf8::chars(trimmed).end(); ++it) {
    if (!it.valid()) continue;
    const char32_t ch = *it;
    if (ch == U'-' || ch == U'.' || ch == U'_' || utf8::is_alphabetic(ch) || utf8::is_numeric(ch)) {
      kept.append(trimmed.substr(it.offset(), it.size()));
    } else if (utf8::is_whitespace(ch)) {
      kept.push_back('-');
    }
  }
  std::string_view stem = kept;
  while (!stem.empty() && stem.front() == '-') stem.remove_prefix(1);
  while (!stem.empty() && stem.back() == '-') stem.remove_suffix(1);
  if (stem.empty()) return fmt::format("{}{}", kEntityPrefix, now_millis());
  if (stem.starts_with(kEntityPrefix)) return std::string(stem);
  return fmt::format("{}{}", kEntityPrefix, stem);
}

Result<fs::path> entity_file(const doc_store::AppHandle& app, std::string_view entity_id) {
  KYV_TRY(auto dir, entity_dir(app));
  return dir / (sanitize_entity_id(entity_id) + ".json");
}

Result<EntityCard> read_entity_from_path(const fs::path& path) {
  KYV_TRY(auto text, files::read_file(path));
  return entity_card_from_text(text);
}

Result<EntityCard> load_entity(const doc_store::AppHandle& app, std::string_view entity_id) {
  KYV_TRY(auto path, entity_file(app, entity_id));
  if (entry_exists(path)) return read_entity_from_path(path);
  return resolve_entity_file(path.parent_path(), entity_id, path);
}

Result<void> write_entity(const doc_store::AppHandle& app, const EntityCard& card) {
  KYV_TRY(auto path, entity_file(app, card.entity_id));
  // Two ids can sanitise to one file name ("A&B" and "AB"): never let one
  // entity's write replace another's card.
  if (auto held = read_entity_from_path(path); held && held->entity_id != card.entity_id) {
    return fail(fmt::format("entity 文件冲突: {} 已由实体 {} 占用，拒绝覆盖", path.filename().string(),
                            held->entity_id));
  }
  files::WriteOptions options;
  options.bare_error_message = true;
  KYV_TRY_VOID(files::write_file_atomic(path, entity_card_to_compact(card), options));
  invalidate_entity_list_cache();
  if (auto upsert = entity_store_hooks().on_entity_upsert) {
    rt::spawn([upsert = std::move(upsert), app, copy = card] { upsert(app, copy); });
  }
  return ok();
}

Result<SharedEntityCards> list_entity_cards_shared(const doc_store::AppHandle& app) {
  KYV_TRY(auto dir, entity_dir(app));
  KYV_TRY(const Fingerprint fingerprint, fingerprint_of(dir));
  ListCache& cache = list_cache();
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.by_dir.find(dir);
    if (it != cache.by_dir.end() && it->second.fingerprint == fingerprint) return it->second.cards;
  }
  // Rebuild outside the lock: reading thousands of files must not hold up
  // the listings that hit the cache.
  KYV_TRY(auto files, card_files(dir));
  auto cards = std::make_shared<std::vector<EntityCard>>();
  cards->reserve(files.size());
  for (const fs::path& file : files) {
    if (auto card = read_entity_from_path(file)) cards->push_back(std::move(*card));
  }
  std::stable_sort(cards->begin(), cards->end(),
                   [](const EntityCard& a, const EntityCard& b) { return a.updated_at > b.updated_at; });
  SharedEntityCards shared = std::move(cards);
  {
    std::lock_guard lock(cache.mu);
    cache.by_dir[dir] = ListCacheEntry{shared, fingerprint};
  }
  return shared;
}

void invalidate_entity_list_cache() {
  ListCache& cache = list_cache();
  std::lock_guard lock(cache.mu);
  cache.by_dir.clear();
}

EntityCardLock lock_entity_card(const doc_store::AppHandle& app, std::string_view entity_id) {
  auto path = entity_file(app, entity_id);
  std::string key = path ? path->string() : sanitize_entity_id(entity_id);
  return std::make_unique<KeyedLocks::Guard>(card_locks(), std::move(key));
}

EntityListItem to_entity_list_item(const EntityCard& card) {
  EntityListItem item;
  item.entity_id = card.entity_id;
  item.name = card.name;
  item.status = card.status;
  item.type = card.type;
  item.canonical_version = card.canonical_version;
  item.updated_at = card.updated_at;
  for (const EntityCandidate& candidate : card.candidates) {
    if (candidate.status == "pending" && item.pending_candidates != std::numeric_limits<uint32_t>::max())
      ++item.pending_candidates;
  }
  return item;
}

std::vector<EntityListItem> entity_list_items(const std::vector<EntityCard>& cards,
                                              const std::optional<std::string>& status,
                                              const std::optional<std::string>& type) {
  std::vector<EntityListItem> out;
  for (const EntityCard& card : cards) {
    if (passes(status, card.status) && passes(type, card.type)) out.push_back(to_entity_list_item(card));
  }
  return out;
}

std::vector<EntityListItem> entity_search_items(const SharedEntityCards& cards,
                                                const std::optional<std::string>& status, std::string_view query) {
  std::vector<EntityListItem> out;
  const auto lowered = lowered_texts_of(cards);
  for (std::size_t i = 0; i < cards->size(); ++i) {
    const EntityCard& card = (*cards)[i];
    if (passes(status, card.status) && (*lowered)[i].contains(query)) out.push_back(to_entity_list_item(card));
  }
  return out;
}

std::string entity_to_search_text(const EntityCard& card) {
  std::vector<std::string> pending;
  for (const EntityCandidate& candidate : card.candidates) {
    const std::string_view summary = utf8::trim(candidate.summary);
    if (candidate.status == "pending" && !summary.empty()) pending.push_back(fmt::format("- {}", summary));
  }
  const std::string candidate_block = pending.empty() ? "" : fmt::format("候选摘要：\n{}\n", fmt::join(pending, "\n"));

  std::vector<std::string> fact_lines;
  for (const EntityFact& fact : card.facts) {
    if (fact.status == "current") fact_lines.push_back(fmt::format("{}: {}", fact.property_key, fact.normalized_value));
  }
  std::string facts_block;
  std::string person_block;
  if (utf8::trim(card.type) == "person") {
    if (!card.tags.empty()) person_block += fmt::format("标签：{}\n", fmt::join(card.tags, "、"));
    if (const auto focus = utf8::trim(card.focus); !focus.empty()) person_block += fmt::format("Focus：{}\n", focus);
    if (!fact_lines.empty()) person_block += fmt::format("职责：{}\n", fmt::join(fact_lines, "；"));
  } else {
    facts_block = fmt::format("{}", fmt::join(fact_lines, "\n"));
  }
  return fmt::format("实体：{}\n类型：{}\n别名：{}\n摘要：{}\n{}属性：\n{}\n{}", card.name, card.type,
                     fmt::join(card.aliases, "、"), card.canonical_summary, candidate_block, facts_block, person_block);
}

Result<std::string> entity_rel_path_from_file(const doc_store::AppHandle& app, const fs::path& path) {
  KYV_TRY(auto root, memory_root_dir(app));
  auto root_it = root.begin();
  auto path_it = path.begin();
  for (; root_it != root.end(); ++root_it, ++path_it) {
    // A trailing separator leaves an empty last component in the root.
    if (root_it->empty() && std::next(root_it) == root.end()) break;
    if (path_it == path.end() || *path_it != *root_it) return fail("prefix not found");
  }
  fs::path rest;
  for (; path_it != path.end(); ++path_it) rest /= *path_it;
  std::string text = utf8::from_lossy(rest.generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<EntityCandidate> latest_pending_candidate(const EntityCard& card) {
  const EntityCandidate* best = nullptr;
  for (const EntityCandidate& candidate : card.candidates) {
    if (candidate.status == "pending" && (best == nullptr || candidate.version >= best->version)) best = &candidate;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace kyv::memory
