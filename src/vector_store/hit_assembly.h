// Ranking the three retrieval paths (memory, entity, document) into one
// ordered, diversified sequence of evidence.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// Merges online-library hits into the document path: each (source id,
// path) keeps its best hit (a later one only when strictly better), sorted
// best first and cut to `limit`. Without online hits nothing changes.
void merge_remote_doc_hits(std::vector<ChunkHit>& document, std::vector<ChunkHit> remote, size_t limit);

// score = vector_score + source_boost (the lexical score weighs 0);
// a hit without vector_score takes its score first.
void apply_rescore_three_paths(std::vector<ChunkHit>& memory, std::vector<ChunkHit>& entity,
                               std::vector<ChunkHit>& document);

struct MergedEvidence {
  std::string text;
  std::vector<std::string> doc_paths;
  std::vector<std::pair<uint64_t, ChunkHit>> cited;
  uint64_t citations_used = 0;
};

enum class Numbering { Off, On };

// Labelled evidence blocks in ranked order under a byte budget; a block
// longer than 80% of the budget is skipped, a later shorter one may still go.
MergedEvidence merge_hits_with_budget_from_opts(const std::vector<ChunkHit>& memory,
                                                const std::vector<ChunkHit>& entity,
                                                const std::vector<ChunkHit>& document, size_t budget_bytes,
                                                uint64_t first_number, Numbering numbering);
// Numbered from 1; the text and the document paths.
std::pair<std::string, std::vector<std::string>> merge_hits_with_budget(const std::vector<ChunkHit>& memory,
                                                                        const std::vector<ChunkHit>& entity,
                                                                        const std::vector<ChunkHit>& document,
                                                                        size_t budget_bytes);

}  // namespace kyv::vector_store
