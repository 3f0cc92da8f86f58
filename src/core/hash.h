// Hashes and digests shared by every module.
//
// SipHash and FNV-1a are written here (they are a few lines each and the
// system depends on their exact bit patterns); SHA-256, MD5 and HMAC go
// through OpenSSL 3's EVP interface.
//
// All functions are pure and thread-safe. The incremental digest classes are
// not shared between threads: one object, one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kyv::hash {

// Byte view over any contiguous bytes; a std::string_view converts implicitly
// through the overloads below.
using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- SipHash ---------------------------------------------------------------

// 128-bit key as two little-endian 64-bit halves (k0 = key bytes 0..7).
struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Round counts: `compression` SipRounds per 8-byte block, `finalization`
// SipRounds at the end. The system uses 1-3; 2-4 is the reference variant.
struct SipRounds {
  int compression = 1;
  int finalization = 3;
};
inline constexpr SipRounds kSip13{1, 3};
inline constexpr SipRounds kSip24{2, 4};

// 64-bit output.
std::uint64_t siphash_64(Bytes message, SipKey key = {}, SipRounds rounds = kSip13);
inline std::uint64_t siphash_64(std::string_view message, SipKey key = {},
                                SipRounds rounds = kSip13) {
  return siphash_64(as_bytes(message), key, rounds);
}

// 128-bit output variant, as the 16 bytes the reference writes (first 64-bit
// word little-endian, then the second).
std::array<std::uint8_t, 16> siphash_128(Bytes message, SipKey key = {},
                                         SipRounds rounds = kSip13);

// The system's short content hash: SipHash-1-3 under the zero key of the
// text's bytes followed by one 0xFF byte, as 16 lowercase hex digits. Stable
// across runs, processes and hosts; normalises nothing.
std::string text_fingerprint(std::string_view text);

// ---- FNV-1a ----------------------------------------------------------------

inline constexpr std::uint64_t kFnv64Offset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv64Prime = 0x100000001b3ULL;

// FNV-1a 64-bit; `seed` continues a previous hash (default: the offset basis).
constexpr std::uint64_t fnv1a_64(std::string_view data, std::uint64_t seed = kFnv64Offset) {
  std::uint64_t h = seed;
  for (char c : data) {
    h ^= static_cast<std::uint8_t>(c);
    h *= kFnv64Prime;
  }
  return h;
}

// ---- SHA-256, MD5, HMAC (OpenSSL) ------------------------------------------

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
Md5Digest md5(std::string_view data);
std::string md5_hex(std::string_view data);
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Incremental SHA-256: update() any number of times, then finish() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  Sha256Digest finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Incremental MD5 (file identities and legacy checksums, never security).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::string_view data);
  Md5Digest finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kyv::hash
