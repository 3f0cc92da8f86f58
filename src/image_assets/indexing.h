// Useful, analysed pictures are searchable: their description is indexed as
// a short text under the source id "__image_assets__" and the record's
// trimmed storage path; pending and low-value records are taken out.
//
// Called after a writer has saved the catalogue and released the image
// store's mutex; never fails towards the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "doc_store/app_db.h"
#include "image_assets/catalog.h"

namespace kyv::image_assets {

inline constexpr std::string_view kImageAssetsSourceId = "__image_assets__";

// The index text: "[图片资产]" and the record's lines, each ending "\n".
std::string image_asset_index_body(const ImageAssetRecord& record);

void index_image_asset_if_needed(const doc_store::AppHandle& app, const ImageAssetRecord& record,
                                 const std::optional<std::filesystem::path>& library_base);

}  // namespace kyv::image_assets
