// Path texts of the image catalogue and the lookup of a record by an image
// path. Paths are compared as texts after normalising (Unicode white space
// trimmed, backslashes as "/"), byte for byte: no case folding, no dot
// segments removed, no percent-decoding.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "image_assets/catalog.h"

namespace kyv::image_assets {

// Trimmed, backslashes turned into "/".
std::string normalize_rel_path_text(std::string_view path);

// Normalised, trailing "/" removed: the key of a library base folder.
std::string normalize_base_path_str(std::string_view path);

// A path relative to the image store ("files/…") as written from the root.
std::string public_image_store_rel_path(std::string_view path);

// "KYV/image-store/files/<h0h1>/<h2h3>/<md5>.<ext>", what writers store in
// `storageRelPath`.
Result<std::string> image_store_rel_path_for_md5(const std::filesystem::path& base, std::string_view md5,
                                                 std::string_view extension);

// The first record whose storage path, or else library path, equals the
// normalised path; a record wins by its position in the list.
const ImageAssetRecord* find_record_for_kb_image_path(const std::vector<ImageAssetRecord>& records,
                                                      std::string_view path);

// A copy of the merged catalogue's record for a library image path, trying
// the path's last segment alone when the whole path matches nothing.
std::optional<ImageAssetRecord> lookup_catalog_record_by_library_path(const doc_store::AppHandle& app,
                                                                      std::string_view path);

}  // namespace kyv::image_assets
