// file_types: which files the library indexes and which images it finds, by
// extension. Callers pass the extension without the dot, already lower-cased.
#pragma once

#include <string_view>

namespace kyv::file_types {

// Markdown and text, PDF, office documents, CSV, e-books and HTML.
bool is_indexable_extension(std::string_view extension);

// png, jpg, jpeg, gif, webp, bmp, avif.
bool is_discoverable_image_extension(std::string_view extension);

}  // namespace kyv::file_types
