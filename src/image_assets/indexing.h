// Useful, analysed pictures are searchable: their description is indexed as
// a short text under the source id "__image_assets__" and the record's
// trimmed storage path; pending and low-value records are taken out.
//
// Called after a writer has saved the catalogue and released the image
// store's mutex; never fails towards the caller.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "image_assets/catalog.h"

namespace kyv::image_assets {

inline constexpr std::string_view kImageAssetsSourceId = "__image_assets__";

// The index text: "[图片资产]" and the record's lines, each ending "\n".
std::string image_asset_index_body(const ImageAssetRecord& record);

void index_image_asset_if_needed(const doc_store::AppHandle& app, const ImageAssetRecord& record,
                                 const std::optional<std::filesystem::path>& library_base);

// The index writer's free-text entry, installed at start-up until the index
// writer is linked here directly. Empty: indexing fails with
// "indexing is not available in this build".
struct IndexingHooks {
  std::function<Result<void>(const doc_store::AppHandle&, const std::optional<std::filesystem::path>& base,
                             const std::string& source_id, const std::string& path, const std::string& text)>
      index_text_for_source;
};
void set_indexing_hooks(IndexingHooks hooks);

}  // namespace kyv::image_assets
