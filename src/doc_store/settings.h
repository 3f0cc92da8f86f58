// The key/value settings table `ai_config` and the small switches the
// library store keeps there. Reads are served from memory once a key has been
// read from a database file (the model configuration is read on every model
// request); every writer of the table invalidates it (`config_set` here,
// `invalidate_settings_cache` for writers that go through SQL, and the import
// hold). Writes are INSERT OR REPLACE (last writer wins).
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// The value of the key, nothing when the key has no row.
Result<std::optional<std::string>> get_ai_config(const AppHandle& app, const std::string& key);
Result<void> config_set(const AppHandle& app, const std::string& key, const std::string& value);
// Forgets every value read so far; call it after writing the table by SQL.
void invalidate_settings_cache();

inline constexpr const char* kUnsupportedPluginText = "不支持的插件类型";

// {"name", "installed"} of the one optional plug-in ("officePreview").
Result<Json> plugin_status(const AppHandle& app, const std::string& name);
Result<Json> plugin_install(const AppHandle& app, const std::string& name);

Result<bool> get_ai_learning_enabled(const AppHandle& app, const std::string& source_id);
Result<void> set_ai_learning_enabled(const AppHandle& app, const std::string& source_id, bool enabled);
Result<bool> get_entity_distill_on_save_enabled(const AppHandle& app, const std::string& source_id);
Result<void> set_entity_distill_on_save_enabled(const AppHandle& app, const std::string& source_id, bool enabled);

}  // namespace kyv::doc_store
