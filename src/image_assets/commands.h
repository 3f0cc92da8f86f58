// The image catalogue's commands and what it installs into the library store.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::image_assets {

// "resolve_library_image_path" {relPath} → the absolute path, or null;
// "rag_image_assets_sync" {basePath} → the number of pictures taken in.
void register_commands(commands::Router& router);

// The image preview's store file and catalogue record.
void install_doc_store_hooks();

}  // namespace kyv::image_assets
