#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "embedding_builtin/download.h"

namespace kyv::embedding_builtin {

void register_commands(commands::Router& router) {
  using commands::Call;
  using doc_store::command_helpers::handle_of;
  // Status queries verify the model files; an unchanged file is not hashed
  // again, so this stays cheap on the main executor.
  router.set_handler("embedding_builtin_status",
                     [](Call& call) -> Result<Json> { return to_json(sync_status_from_disk(handle_of(call))); });
  router.set_handler("embedding_route_probe",
                     [](Call& call) -> Result<Json> { return to_json(probe_embedding_route(handle_of(call))); });
  router.set_handler("embedding_builtin_download", [](Call& call) -> Result<Json> {
    KYV_TRY(auto status, embedding_builtin_download(handle_of(call)));
    return to_json(status);
  });
}

}  // namespace kyv::embedding_builtin
