#include "app_config/context.h"

#include "app_config/assets.h"

namespace kyv::app_config {

ApplicationContext build_application_context() {
  return {&app_config(), &package_identity(), &command_authority(), &embedded_asset_table()};
}

}  // namespace kyv::app_config
