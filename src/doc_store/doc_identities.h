// Stable document identities, the library source of each document card, and
// the source aliases that older index rows are resolved through.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"

namespace kyv::library_source_lifecycle {
// The canonical id an alias id maps to, or nothing.
Result<std::optional<std::string>> alias_target(sqlite::Connection& conn, const std::string& source_id);
// The canonical id when an alias row exists, else the id itself (one step).
Result<std::string> resolve_source_alias_conn(sqlite::Connection& conn, const std::string& source_id);
}  // namespace kyv::library_source_lifecycle

namespace kyv::doc_store {

// (resolved source id, latest path) of an identity, or nothing.
Result<std::optional<std::pair<std::string, std::string>>> doc_identity_get_by_id(const AppHandle& app,
                                                                                   const std::string& id);
Result<void> doc_card_source_register(const AppHandle& app, const std::string& card_path, const std::string& source_id);
Result<void> doc_card_source_remove_by_path(const AppHandle& app, const std::string& card_path);
Result<void> doc_card_source_remove_by_source(const AppHandle& app, const std::string& source_id);
Result<std::vector<std::string>> doc_card_source_list_paths_by_source(const AppHandle& app,
                                                                      const std::string& source_id);

}  // namespace kyv::doc_store
