#include "vector_store/query_embedding.h"

#include "ai_config/embeddings.h"

namespace kyv::vector_store {

Result<std::vector<float>> embed_query(const doc_store::AppHandle& app, const std::string& text) {
  KYV_TRY(auto vectors, ai_config::embed(app, {text}));
  if (vectors.empty()) return fail(kEmbeddingFailedText);
  return std::move(vectors.back());
}

}  // namespace kyv::vector_store
