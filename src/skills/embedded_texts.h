// Texts compiled into the program from source files at build time (see
// embed_texts.cmake): the fallback texts of skills without a usable
// published file, and the catalogue of shared prompt sections.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kyv::skills::detail {

struct EmbeddedText {
  std::string_view id;
  std::string_view text;
};

extern const std::span<const EmbeddedText> kFallbackTexts;
extern const std::span<const EmbeddedText> kSharedSectionTexts;

inline std::optional<std::string_view> embedded_text(std::span<const EmbeddedText> table, std::string_view id) {
  for (const EmbeddedText& t : table) {
    if (t.id == id) return t.text;
  }
  return std::nullopt;
}

}  // namespace kyv::skills::detail
