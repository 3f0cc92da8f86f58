// The application context: everything the shell needs before the first
// window opens, all of it data of the program.
#pragma once

#include "app_config/access.h"
#include "app_config/asset_types.h"
#include "app_config/config.h"

namespace kyv::app_config {

// Views of process-wide constants; valid for the life of the process.
struct ApplicationContext {
  const AppConfig* config = nullptr;
  const PackageIdentity* package = nullptr;
  const CommandAuthority* authority = nullptr;
  const EmbeddedAssetTable* assets = nullptr;
};

// Builds every part once (later calls return the same parts). A built-in
// literal that does not parse ends the process here, before any window opens.
ApplicationContext build_application_context();

}  // namespace kyv::app_config
