// Where the file of a memory card lives, for the hits that name it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::vector_store {

// Absolute path (forward slashes) of the card file <app data>/memory/<rel>
// (rel normalised first) when that file exists; nothing otherwise, also when
// the data directory cannot be resolved.
std::optional<std::string> memory_semantic_card_open_path(const doc_store::AppHandle& app, std::string_view rel);

}  // namespace kyv::vector_store
