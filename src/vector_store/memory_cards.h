// The files and chunk rows of memory cards, as retrieval meets them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

// Absolute path (forward slashes) of the card file <app data>/memory/<rel>
// (rel normalised first) when it is a regular file; nothing otherwise, also
// when the data directory cannot be resolved.
std::optional<std::string> memory_semantic_card_open_path(const doc_store::AppHandle& app, std::string_view rel);

// Deletes the "__memory__" rows of the (normalised) card path.
Result<void> delete_memory_semantic_chunks_for_path(const doc_store::AppHandle& app, std::string_view rel);

}  // namespace kyv::vector_store
