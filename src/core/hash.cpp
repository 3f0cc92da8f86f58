#include "core/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <stdexcept>

#include "core/encoding.h"

namespace kyv::hash {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  void absorb(std::uint64_t m, int c) {
    v3 ^= m;
    rounds(c);
    v0 ^= m;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Runs initialisation and compression; returns the state ready to finalise.
SipState sip_compress(Bytes message, SipKey key, SipRounds rounds, bool wide) {
  SipState s{0x736f6d6570736575ULL ^ key.k0, 0x646f72616e646f6dULL ^ key.k1,
             0x6c7967656e657261ULL ^ key.k0, 0x7465646279746573ULL ^ key.k1};
  if (wide) s.v1 ^= 0xee;
  const std::size_t n = message.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(message.data() + i), rounds.compression);
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= static_cast<std::uint64_t>(message[i]) << (8 * (i - whole));
  s.absorb(last, rounds.compression);
  return s;
}

template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& digest) {
  return encoding::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), N));
}

// One EVP digest context; aborts only when OpenSSL cannot allocate, which the
// rest of the program could not survive either.
struct EvpContext {
  EVP_MD_CTX* ctx = nullptr;
  explicit EvpContext(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::bad_alloc();
  }
  ~EvpContext() { EVP_MD_CTX_free(ctx); }
  void update(std::string_view data) { EVP_DigestUpdate(ctx, data.data(), data.size()); }
  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    return out;
  }
};

}  // namespace

std::uint64_t siphash_64(Bytes message, SipKey key, SipRounds rounds) {
  SipState s = sip_compress(message, key, rounds, false);
  s.v2 ^= 0xff;
  s.rounds(rounds.finalization);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::array<std::uint8_t, 16> siphash_128(Bytes message, SipKey key, SipRounds rounds) {
  SipState s = sip_compress(message, key, rounds, true);
  s.v2 ^= 0xee;
  s.rounds(rounds.finalization);
  const std::uint64_t first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.rounds(rounds.finalization);
  const std::uint64_t second = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(first >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(second >> (8 * i));
  }
  return out;
}

std::string text_fingerprint(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message.append(text);
  message.push_back(static_cast<char>(0xff));
  const std::uint64_t h = siphash_64(as_bytes(message), SipKey{}, kSip13);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[15 - i] = kDigits[(h >> (4 * i)) & 0xf];
  return out;
}

Sha256Digest sha256(std::string_view data) {
  EvpContext c(EVP_sha256());
  c.update(data);
  return c.finish<32>();
}
std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

Md5Digest md5(std::string_view data) {
  EvpContext c(EVP_md5());
  c.update(data);
  return c.finish<16>();
}
std::string md5_hex(std::string_view data) { return to_hex(md5(data)); }

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  Sha256Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}
std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  return to_hex(hmac_sha256(key, data));
}

struct Sha256::State : EvpContext {
  State() : EvpContext(EVP_sha256()) {}
};
Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
void Sha256::update(std::string_view data) { state_->update(data); }
Sha256Digest Sha256::finish() { return state_->finish<32>(); }
std::string Sha256::finish_hex() { return to_hex(finish()); }

struct Md5::State : EvpContext {
  State() : EvpContext(EVP_md5()) {}
};
Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
void Md5::update(std::string_view data) { state_->update(data); }
Md5Digest Md5::finish() { return state_->finish<16>(); }
std::string Md5::finish_hex() { return to_hex(finish()); }

}  // namespace kyv::hash
