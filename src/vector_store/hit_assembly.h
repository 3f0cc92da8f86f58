// Ranking the three retrieval paths (memory, entity, document) into one
// ordered, diversified sequence of evidence.
#pragma once

#include <vector>

#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

// Pointers into the three lists, which must outlive the result: sorted by
// score (stable), at most two hits per path, then the best entity, the best
// conversation or topic and the best document hit within 0.15 of the top
// score (and not below 0.5) moved to the front in that order.
std::vector<const ChunkHit*> assemble_ranked_hits(const std::vector<ChunkHit>& memory,
                                                  const std::vector<ChunkHit>& entity,
                                                  const std::vector<ChunkHit>& document);

}  // namespace kyv::vector_store
