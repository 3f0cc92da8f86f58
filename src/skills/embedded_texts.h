// Texts compiled into the program from source files at build time (see
// embed_texts.cmake): the fallback texts of skills without a usable
// published file.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kyv::skills::detail {

struct EmbeddedText {
  std::string_view id;
  std::string_view text;
};

extern const std::span<const EmbeddedText> kEmbeddedTexts;

inline std::optional<std::string_view> embedded_text(std::string_view id) {
  for (const EmbeddedText& t : kEmbeddedTexts) {
    if (t.id == id) return t.text;
  }
  return std::nullopt;
}

}  // namespace kyv::skills::detail
