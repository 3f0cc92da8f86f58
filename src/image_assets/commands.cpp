#include "image_assets/commands.h"

#include <sys/stat.h>

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "doc_store/hooks.h"
#include "image_assets/catalog.h"
#include "image_assets/ingest.h"
#include "image_assets/lookup.h"
#include "image_assets/resolve.h"
#include "web_image_download/image_types.h"

namespace kyv::image_assets {

void register_commands(commands::Router& router) {
  router.set_handler("resolve_library_image_path", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto rel_path, args.get<std::string>("relPath"));
    auto found = resolve_library_image_absolute_path(doc_store::command_helpers::handle_of(call), rel_path);
    return found ? Json(*found) : Json(nullptr);
  });
  router.set_handler("rag_image_assets_sync", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto base, args.get<std::string>("basePath"));
    KYV_TRY(std::uint32_t count,
            sync_library_image_files(doc_store::command_helpers::handle_of(call), std::filesystem::path(base)));
    return Json(count);
  });
}

void install_doc_store_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& hooks) {
    hooks.image_asset_file_path = [](const doc_store::AppHandle& app,
                                     const std::string& rel) -> std::optional<std::filesystem::path> {
      auto file = resolve_asset_file_path(app, rel);
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return file;
    };
    hooks.image_catalog_record = [](const doc_store::AppHandle& app, const std::string& rel) -> std::optional<Json> {
      auto catalog = load_merged_catalog_shared(app);
      if (!catalog) return std::nullopt;
      const auto* record = find_record_for_kb_image_path((*catalog)->images, rel);
      if (!record) return std::nullopt;
      return decode::to_json(*record);
    };
    hooks.ensure_library_image_asset = [](const doc_store::AppHandle& app, const std::filesystem::path& base,
                                          const std::string& rel) {
      // The preview looks the record up afterwards; a failure only means none.
      (void)ensure_library_image_asset(app, base, rel);
    };
    hooks.mime_from_extension = [](std::string_view ext) { return web_image_download::mime_from_extension(ext); };
  });
}

}  // namespace kyv::image_assets
