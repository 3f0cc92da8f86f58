// The form of the embedded front-end asset table: constant data compiled into
// the program by the build-time generator (tools/assetgen), read without locks.
//
// Both maps are perfect-hash maps: SipHash-1-3 (128-bit output, key k0 = 0,
// k1 = seed) of the key's bytes gives (g, f1, f2); bucket g picks a
// displacement pair (d1, d2); the entry's slot is (d2 + f1*d1 + f2) mod 2^32
// mod the entry count. One probe, one key comparison.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/hash.h"

namespace kyv::app_config {

struct PhfBucket {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct PhfHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

inline PhfHashes phf_hash(std::string_view key, std::uint64_t seed) {
  const auto out = hash::siphash_128(hash::as_bytes(key), hash::SipKey{0, seed}, hash::kSip13);
  std::uint64_t lo = 0, hi = 0;
  for (int i = 7; i >= 0; --i) {
    lo = (lo << 8) | out[i];
    hi = (hi << 8) | out[8 + i];
  }
  return {static_cast<std::uint32_t>(lo >> 32), static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
}

// Wraps modulo 2^32 on purpose: the slot formula is defined that way.
inline std::uint32_t phf_displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  return d2 + f1 * d1 + f2;
}

// `Entry` has a `key` member.
template <class Entry>
struct PhfMap {
  std::uint64_t seed = 0;
  std::span<const PhfBucket> buckets;
  std::span<const Entry> entries;  // at their slots

  const Entry* find(std::string_view key) const {
    if (buckets.empty() || entries.empty()) return nullptr;
    const PhfHashes h = phf_hash(key, seed);
    const PhfBucket& b = buckets[h.g % buckets.size()];
    const Entry& e = entries[phf_displace(h.f1, h.f2, b.d1, b.d2) % entries.size()];
    return e.key == key ? &e : nullptr;
  }
};

// One file: its key ("/assets/app-1a2b3c4d.js") and complete Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::string_view compressed;
};

enum class PolicyKind { Script, Style };

// A content-security-policy source: "'sha256-<Base64 of the digest>'".
struct PolicyHash {
  PolicyKind kind;
  std::string_view source;
};

struct PageHashes {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

struct EmbeddedAssetTable {
  PhfMap<AssetEntry> files;
  std::span<const PolicyHash> shared_hashes;  // every script file
  PhfMap<PageHashes> page_hashes;             // inline scripts of one page
};

}  // namespace kyv::app_config
