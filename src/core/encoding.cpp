#include "core/encoding.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace kyv::encoding {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(const char* symbols) {
  DecodeTable t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(symbols[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafe);

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const char* sym = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  const bool pad = padding == Base64Padding::Padded;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += sym[v >> 18];
    out += sym[(v >> 12) & 63];
    out += sym[(v >> 6) & 63];
    out += sym[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += sym[v >> 18];
    out += sym[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += sym[v >> 18];
    out += sym[(v >> 12) & 63];
    out += sym[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// The checks run in a fixed order so the error names the same offending byte
// as users have come to see: an impossible length first, then every symbol
// before the final group of up to eight, then the final group (padding
// placement, padding amount, trailing bits).
Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                  Base64Padding padding) {
  const DecodeTable& table = alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  const std::size_t n = text.size();
  auto byte_at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  if (n == 0) return std::string();

  // Lengths 1 and 5 modulo 8 leave a lone 6-bit symbol that cannot form a byte.
  if (n % 8 == 1 || n % 8 == 5) {
    const std::uint8_t last = byte_at(n - 1);
    if (last != kPad && table[last] == kInvalid) return fail(invalid_symbol(n - 1, last));
    return fail("Invalid input length.");
  }

  const std::size_t tail_start = (n - 1) / 8 * 8;
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int acc_bits = 0;
  for (std::size_t i = 0; i < tail_start; ++i) {
    const std::uint8_t b = byte_at(i);
    const std::uint8_t v = table[b];
    if (v == kInvalid) return fail(invalid_symbol(i, b));
    acc = (acc << 6) | v;
    acc_bits += 6;
    if (acc_bits >= 8) {
      acc_bits -= 8;
      out.push_back(static_cast<char>((acc >> acc_bits) & 0xff));
    }
  }

  // Final group: up to eight symbols, possibly padded.
  std::uint64_t bits = 0;
  int morsels = 0;
  int pad_count = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = tail_start; i < n; ++i) {
    const std::uint8_t b = byte_at(i);
    const std::size_t rel = i - tail_start;
    if (b == kPad) {
      // "=" may only follow two or three symbols of a quad.
      if (rel % 4 < 2) return fail(invalid_symbol(pad_count > 0 ? first_pad : i, b));
      if (pad_count == 0) first_pad = i;
      ++pad_count;
      continue;
    }
    if (pad_count > 0) return fail(invalid_symbol(first_pad, kPad));
    const std::uint8_t v = table[b];
    if (v == kInvalid) return fail(invalid_symbol(i, b));
    last_symbol = b;
    bits |= static_cast<std::uint64_t>(v) << (64 - (morsels + 1) * 6);
    ++morsels;
  }

  switch (padding) {
    case Base64Padding::Padded:
      if ((pad_count + morsels) % 4 != 0) return fail("Invalid padding");
      break;
    case Base64Padding::Unpadded:
      if (pad_count > 0) return fail("Invalid padding");
      break;
    case Base64Padding::Optional:
      break;
  }

  int useful_bits = 0;
  switch (morsels) {
    case 0: useful_bits = 0; break;
    case 2: useful_bits = 8; break;
    case 3: useful_bits = 16; break;
    case 4: useful_bits = 24; break;
    case 6: useful_bits = 32; break;
    case 7: useful_bits = 40; break;
    case 8: useful_bits = 48; break;
    default: return fail("Invalid input length.");  // unreachable given the checks above
  }
  const std::uint64_t mask = useful_bits == 0 ? ~0ULL : (~0ULL >> useful_bits);
  if ((bits & mask) != 0) return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol,
                                                  tail_start + static_cast<std::size_t>(morsels) - 1));
  for (int k = 0; k < useful_bits / 8; ++k) out.push_back(static_cast<char>((bits >> (56 - 8 * k)) & 0xff));
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(fmt::format("invalid hex length {}", text.size()));
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    if (hi < 0) return fail(fmt::format("invalid hex at offset {}", i));
    const int lo = digit(text[i + 1]);
    if (lo < 0) return fail(fmt::format("invalid hex at offset {}", i + 1));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace kyv::encoding
