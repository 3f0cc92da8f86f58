#include "doc_store/settings.h"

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
}  // namespace

Result<std::optional<std::string>> get_ai_config(const AppHandle& app, const std::string& key) {
  KYV_TRY(auto conn, db_conn(app));
  return conn.query_text("SELECT value FROM ai_config WHERE key = ?1", key);
}

Result<void> config_set(const AppHandle& app, const std::string& key, const std::string& value) {
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY_VOID(conn.execute("INSERT OR REPLACE INTO ai_config (key, value) VALUES (?1, ?2)", key, value));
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
