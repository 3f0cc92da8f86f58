// Library-relative image and document paths to existing files.
//
// A path may name a file of the system library, of the user's library or of
// a local library source (optionally behind the source's label), start with
// "系统资料库" or "system-library", be percent-encoded or use backslashes,
// or name a library image that only the image store still holds. Images
// referred to by derived Markdown under another extension are found through
// the derived-extension fallback. Everything here is read-only towards the
// library (the system library's standard folders are created on the way);
// nothing fails: what cannot be found is nothing.
//
// Callers that take paths from outside (agent file tools, plug-ins, device
// sync) confine them themselves; an existing absolute path resolves to itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::image_assets {

inline constexpr std::string_view kSystemLibraryLabel = "系统资料库";

// The first existing candidate under the system library, the user's library
// and the local sources; otherwise the path under the system library root.
std::filesystem::path resolve_asset_file_path(const doc_store::AppHandle& app, std::string_view rel_path);

// What follows "label/" at the start of the normalised path, when something does.
std::optional<std::string> strip_source_label_prefix(std::string_view path, std::string_view label);

std::optional<std::string> resolve_library_document_absolute_path(const doc_store::AppHandle& app,
                                                                  std::string_view rel_path);
std::optional<std::string> resolve_library_image_absolute_path_once(const doc_store::AppHandle& app,
                                                                    std::string_view rel_path);
std::optional<std::string> resolve_library_image_absolute_path(const doc_store::AppHandle& app,
                                                               std::string_view rel_path);
std::optional<std::string> resolve_derived_image_extension_fallback(const doc_store::AppHandle& app,
                                                                    std::string_view rel_path);

}  // namespace kyv::image_assets
