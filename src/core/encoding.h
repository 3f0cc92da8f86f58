// Base64 (standard and URL-safe alphabets) and lowercase hex.
//
// The Base64 decoder is strict by default: the padding must be there and be
// canonical, and the unused bits of the last symbol must be zero. Its error
// texts are shown to users as they stand:
//   "Invalid symbol {byte}, offset {n}."       a byte outside the alphabet, or
//                                               a misplaced "="
//   "Invalid input length."                    a length that cannot encode bytes
//   "Invalid last symbol {byte}, offset {n}."  non-zero trailing bits
//   "Invalid padding"                          missing or non-canonical padding
// where {byte} is the byte's decimal value and {n} its offset in the input.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::encoding {

enum class Base64Alphabet {
  Standard,  // "+" and "/"
  UrlSafe,   // "-" and "_"
};

enum class Base64Padding {
  Padded,    // encode: pad with "="; decode: padding required and canonical
  Unpadded,  // encode: no "="; decode: any "=" is refused
  Optional,  // decode only: accept padded or unpadded (encodes unpadded)
};

std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Padded);

Result<std::string> base64_decode(std::string_view text,
                                  Base64Alphabet alphabet = Base64Alphabet::Standard,
                                  Base64Padding padding = Base64Padding::Padded);

// Lowercase hex of the bytes.
std::string hex_encode(std::string_view bytes);

// Accepts upper- and lowercase digits; refuses an odd length or a non-hex
// character ("invalid hex at offset {n}" / "invalid hex length {n}").
Result<std::string> hex_decode(std::string_view text);

}  // namespace kyv::encoding
