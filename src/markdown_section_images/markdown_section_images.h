// Image placeholders of a Markdown section and the way back from one.
//
// A section's images become "[{label}-图片-{n}-{alt}]" (or without the alt
// text), where the label is the number chain at the start of the section's
// heading ("2.3") or, without one, its first 24 characters with blanks,
// line breaks and "|" as "_". When the label fits several headings of the
// document the placeholder carries the section's outline index too:
// "[2.3#5-图片-1-规模]". The model passes "2.3-图片-1" or "2.3#5-图片-1" back
// to get that image's link target.
//
// Pure functions; the image pattern is compiled once and shared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "plan_markdown/plan_markdown.h"

namespace kyv::markdown_section_images {

// The title is the label, or begins with it followed by nothing, a blank or "、".
bool heading_matches_chapter_prefix(std::string_view title, std::string_view label);

// The section text with every image replaced by its placeholder.
std::string replace_markdown_images_with_placeholders(std::string_view full_text, std::string_view section_text,
                                                      std::string_view heading,
                                                      std::optional<std::size_t> section_index);
// The same with the outline of the full text already parsed.
std::string replace_markdown_images_with_placeholders(const std::vector<plan_markdown::MdHeading>& outline,
                                                      std::string_view section_text, std::string_view heading,
                                                      std::optional<std::size_t> section_index);

// The link target of the image an image ref names, or a text for the model.
Result<std::string> resolve_image_target_by_ref(std::string_view full_text, std::string_view image_ref,
                                                std::optional<std::size_t> section_index);

}  // namespace kyv::markdown_section_images
