// Start-up initialisation of the library store and the release of its file
// locks before a backup import.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// Creates the data directory (mode 0700 when created here), brings the
// schema up to date (every step idempotent), loads the library root into
// AppState and starts the background services. A failing schema step ends
// it with that step's text.
Result<void> init_app_data(const AppHandle& app);

// Stops watchers and empties both caches; the library root stays.
void release_import_file_locks(const AppHandle& app);

// The schema steps in their fixed order (name, step), for tests and logs.
struct SchemaStep {
  std::string name;
  std::function<Result<void>(const AppHandle&)> run;
};
std::vector<SchemaStep> schema_steps();

}  // namespace kyv::doc_store
