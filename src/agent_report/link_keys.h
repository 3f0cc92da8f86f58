// Link keys of the deep report: the same web address found twice, with or
// without tracking parameters, port or fragment, is recognised as one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::agent::report {

// 64-bit FNV-1a of the text's bytes as 16 lowercase hex digits.
std::string stable_hash_hex(std::string_view text);

// The trimmed address parsed as an absolute http(s) URL, without its
// fragment and default port, its query rebuilt in form encoding without
// tracking parameters ("?" always present). Nothing for anything else.
std::optional<std::string> normalize_url_for_dedupe(std::string_view url);

// 7 to 2,048 bytes once trimmed, "http://" or "https://", no white space.
bool is_report_image_url(std::string_view url);

struct SemanticDescription {
  std::string description;
  std::vector<std::string> tags;  // at most 12
};
// A description of a found image from its search and page, and hint tags
// taken from the query and the title.
SemanticDescription semantic_description_from_context(std::string_view query, std::string_view title,
                                                      std::string_view page_context, std::string_view image_url);

}  // namespace kyv::agent::report
