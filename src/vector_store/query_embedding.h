// The vector of one question, as every retrieval entry point embeds it.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

inline constexpr const char* kEmbeddingFailedText = "embedding failed";

// Embeds the text as a one-element batch and takes the last vector; no
// vector at all is "embedding failed".
Result<std::vector<float>> embed_query(const doc_store::AppHandle& app, const std::string& text);

}  // namespace kyv::vector_store
