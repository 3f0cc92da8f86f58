#include "doc_store/library_commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "doc_store/deferred_images.h"
#include "doc_store/library_sources.h"
#include "doc_store/previews.h"
#include "doc_store/recent_files.h"

namespace kyv::doc_store {

namespace {

using commands::Args;
using commands::Call;
using std::optional;
using std::string;

using command_helpers::handle_of;
using command_helpers::null_answer;
using command_helpers::state_of;
using command_helpers::to_json_answer;

void preview_commands(commands::Router& router) {
  router.set_handler("document_preview", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return to_json_answer(document_preview(handle_of(call), path));
  });
  router.set_handler("document_rederive_preview", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto converter, args.get<optional<string>>("converter"));
    return to_json_answer(document_rederive_preview(handle_of(call), path, converter));
  });
  router.set_handler("document_extract_upload", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto filename, args.get<string>("filename"));
    KYV_TRY(auto content, args.get<string>("base64Content"));
    KYV_TRY(auto text, document_extract_upload(filename, content));
    return Json(std::move(text));
  }, commands::RunsOn::TaskPool);
  router.set_handler("document_extract_absolute", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto text, document_extract_from_full_path(path));
    return Json(std::move(text));
  }, commands::RunsOn::TaskPool);
}

void deferred_and_recent_commands(commands::Router& router) {
  router.set_handler("document_read_deferred_images", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return to_json_answer(document_read_deferred_images(*state, path));
  });
  router.set_handler("document_get_deferred_images", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto id, args.get<string>("requestId"));
    return to_json(document_get_deferred_images(*state, id));
  });
  router.set_handler("document_clear_deferred_images", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto id, args.get<string>("requestId"));
    document_clear_deferred_images(*state, id);
    return Json(nullptr);
  });
  router.set_handler("document_list_recent_at_base", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto base, args.get<string>("basePath"));
    KYV_TRY(auto limit, args.get<optional<uint32_t>>("limit"));
    return to_json_answer(document_list_recent_at_base(handle_of(call), base, limit));
  });
}

void source_commands(commands::Router& router) {
  namespace ls = library_sources;
  router.set_handler("desk_library_sources_list", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto skip, args.get<optional<bool>>("skipSyncWatchers"));
    KYV_TRY(auto payload, ls::desk_library_sources_list(handle_of(call), skip));
    return ls::to_json(payload);
  });
  router.set_handler("desk_library_sources_set", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto sources, args.get<std::vector<ls::DeskLibrarySource>>("sources"));
    KYV_TRY(auto saved, ls::desk_library_sources_set(handle_of(call), sources));
    return ls::to_json(saved);
  });
  router.set_handler("desk_library_default_writer_set", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<optional<string>>("sourceId"));
    return null_answer(ls::desk_library_default_writer_set(handle_of(call), id));
  });
  router.set_handler("desk_library_sources_sync_watchers", [](Call& call) -> Result<Json> {
    return null_answer(ls::desk_library_sources_sync_watchers(handle_of(call)));
  });
  router.set_handler("desk_classify_drop_paths", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto paths, args.get<std::vector<string>>("paths"));
    KYV_TRY(auto infos, ls::desk_classify_drop_paths(paths));
    Json arr = Json::array();
    for (const auto& i : infos) arr.push_back(ls::to_json(i));
    return arr;
  });
}

}  // namespace

void register_library_commands(commands::Router& router) {
  preview_commands(router);
  deferred_and_recent_commands(router);
  source_commands(router);
}

}  // namespace kyv::doc_store
