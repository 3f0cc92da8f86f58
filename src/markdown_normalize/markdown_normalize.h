// Markdown tidied before it is written to disk: line ends, bullets, heading
// and list-marker spaces, blank lines, quote paragraphs, non-breaking-space
// residue, trailing line feeds. Every pattern runs on RE2 (linear time on any
// input) and is compiled once per process.
#pragma once

#include <string>
#include <string_view>

namespace kyv::markdown_normalize {

std::string normalize_markdown_for_disk(std::string_view text);

// The passes, in the order normalize_markdown_for_disk runs them.
std::string normalize_atx_heading_space_after_hashes(std::string_view text);
std::string normalize_unicode_bullet_list_markers_to_dash(std::string_view line);
std::string ensure_list_marker_space_before_strong_after_marker(std::string_view text);
std::string repair_list_marker_space_on_line(std::string_view line);
bool should_repair_list_marker_fusion(std::string_view rest);
bool is_unordered_list_thematic_break_line(std::string_view line, char marker);
std::string collapse_blank_lines(std::string_view text);
std::string merge_adjacent_blockquote_paragraphs(std::string_view text);
std::string normalize_table_nbsp(std::string_view text);
std::string collapse_lines_that_are_only_nbsp_or_whitespace(std::string_view text);
std::string normalize_trailing_newlines(std::string_view text);

// Fills the library store's normalisation hook.
void install_doc_store_hooks();

}  // namespace kyv::markdown_normalize

namespace kyv::commands {
class Router;
}

namespace kyv::markdown_normalize {

// markdown_normalize_for_disk {content} → the normalised text.
void register_commands(commands::Router& router);

}  // namespace kyv::markdown_normalize
