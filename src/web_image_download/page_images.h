// How the text of a web page around one of its images is read: whether the
// page is mostly pictures, the text next to an embedded image, and the hint
// handed to the vision model.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::web_image_ingest_profile {

// True when the page has images and its text (the full text when not blank,
// else the snippet) has fewer than 200 characters that are not white space.
bool derive_page_kind(std::optional<std::string_view> full_text, std::string_view snippet, bool has_images);

// "搜索词：…；页面标题：…；页面URL：…；图片URL：…；邻段正文：…"
std::string build_per_image_vision_context(std::string_view query, std::string_view title, std::string_view page_url,
                                           std::string_view image_url, std::optional<std::string_view> full_text,
                                           std::string_view page_context);

// The image's Markdown embed "](address)" (raw or normalised address) in the text.
bool image_url_in_markdown_image_syntax(std::string_view text, std::string_view image_url);

// "{before} … {after}": 200 characters each side of the embed, trimmed, cut
// to `limit` characters; nothing when the image is not embedded.
std::optional<std::string> adjacent_text_snippet_for_image_url(std::string_view text, std::string_view image_url,
                                                               std::size_t limit);

// Plain characters (not white space, not Markdown punctuation) among the 400
// characters on each side of the embed; 0 when not embedded.
std::size_t adjacent_plain_chars_for_image_url(std::string_view text, std::string_view image_url);

}  // namespace kyv::web_image_ingest_profile
