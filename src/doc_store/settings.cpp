#include "doc_store/settings.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "core/utf8.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace {
constexpr const char* kPluginName = "officePreview";
constexpr const char* kPluginKey = "plugins.officePreview.installed";

Result<bool> read_switch(const AppHandle& app, const std::string& key) {
  KYV_TRY(auto value, get_ai_config(app, key));
  return value && *value == "true";
}

// Values read, per database file and key. A read stores its value only when
// no invalidation happened since it began (the generation), so a value read
// before a write can never be kept after it.
struct SettingsCache {
  std::mutex mu;
  std::uint64_t generation = 0;                                                       // guarded by mu
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> values;  // guarded by mu
};

SettingsCache& settings_cache() {
  static auto* cache = new SettingsCache;
  return *cache;
}

}  // namespace

void invalidate_settings_cache() {
  auto& cache = settings_cache();
  std::lock_guard lock(cache.mu);
  ++cache.generation;
  cache.values.clear();
}

Result<std::optional<std::string>> get_ai_config(const AppHandle& app, const std::string& key) {
  if (DB_IMPORT_HOLD.load()) return fail(kImportHoldText);
  KYV_TRY(auto path, doc_db_file_path(app));
  auto entry = std::make_pair(path.string(), key);
  auto& cache = settings_cache();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.values.find(entry); it != cache.values.end()) return it->second;
    generation = cache.generation;
  }
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY(auto value, conn.query_text("SELECT value FROM ai_config WHERE key = ?1", key));
  std::lock_guard lock(cache.mu);
  if (cache.generation == generation) cache.values.insert_or_assign(std::move(entry), value);
  return value;
}

Result<void> config_set(const AppHandle& app, const std::string& key, const std::string& value) {
  KYV_TRY(auto conn, db_conn(app));
  auto written = conn.execute("INSERT OR REPLACE INTO ai_config (key, value) VALUES (?1, ?2)", key, value);
  // Also after a failed write: the row may or may not have changed.
  invalidate_settings_cache();
  KYV_TRY_VOID(written);
  return ok();
}

Result<Json> plugin_status(const AppHandle& app, const std::string& name) {
  if (name != kPluginName) return fail(kUnsupportedPluginText);
  KYV_TRY(auto value, get_ai_config(app, kPluginKey));
  bool installed = false;
  if (value) {
    auto v = utf8::to_ascii_lower(utf8::trim(*value));
    installed = v == "1" || v == "on" || v == "yes" || v == "true";
  }
  return Json{{"name", name}, {"installed", installed}};
}

Result<Json> plugin_install(const AppHandle& app, const std::string& name) {
  if (name != kPluginName) return fail(kUnsupportedPluginText);
  KYV_TRY_VOID(config_set(app, kPluginKey, "true"));
  return Json{{"name", name}, {"installed", true}};
}

Result<bool> get_ai_learning_enabled(const AppHandle& app, const std::string& source_id) {
  return read_switch(app, "ai_learning." + source_id);
}

Result<void> set_ai_learning_enabled(const AppHandle& app, const std::string& source_id, bool enabled) {
  return config_set(app, "ai_learning." + source_id, enabled ? "true" : "false");
}

Result<bool> get_entity_distill_on_save_enabled(const AppHandle& app, const std::string& source_id) {
  return read_switch(app, "entity_distill_on_save." + source_id);
}

Result<void> set_entity_distill_on_save_enabled(const AppHandle& app, const std::string& source_id, bool enabled) {
  return config_set(app, "entity_distill_on_save." + source_id, enabled ? "true" : "false");
}

}  // namespace kyv::doc_store
