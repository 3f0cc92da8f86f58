// Vector arithmetic over embeddings. This module is compiled without
// floating-point contraction (no fused multiply-add) and never with
// -ffast-math: scores are single-precision sums in index order, so the same
// vectors give bit-identical scores on every run and in every scan.
#pragma once

#include <span>

namespace kyv::vector_store::embeddings {

// dot / (|a| × |b|) with f32 sums in index order; 0 when the lengths differ,
// a list is empty, or either norm is 0.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

}  // namespace kyv::vector_store::embeddings
