// Paged reading of library files for the model: pages of 8000 characters
// with continuation footers, the heading outline, one section with its
// images as placeholders, and the link target of one image of a section.
//
// Markdown and text files are read as they are, PDF and office documents as
// their converted Markdown. Plain files are streamed: a page keeps only its
// own characters and the whole-text readers at most 2,000,000, so a huge
// file never sits in memory; files above 120 MB are refused unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent {

// "plan_read_step_max_chars" (100..1,000,000), read at every call; default the
// smaller of a quarter of the chat context window and 16,000.
std::uint64_t get_read_step_max_chars(const doc_store::AppHandle& app);
// "plan_read_step_section_max_chars" (100..500,000); default the step limit.
std::uint64_t get_step_section_max_chars(const doc_store::AppHandle& app);

}  // namespace kyv::agent

namespace kyv::agent::library_fs {

inline constexpr std::size_t kReadPageChars = 8000;
inline constexpr std::size_t kFullTextMaxChars = 2000000;

// One page from the character `offset`, with its footer.
Result<std::string> agent_fs_read(const doc_store::AppHandle& app, std::string_view path, std::uint64_t offset,
                                  const std::optional<std::string>& session_id);

// The whole text (at most 2,000,000 characters), unstripped.
Result<std::string> load_library_file_full_text(const doc_store::AppHandle& app, std::string_view path,
                                                const std::optional<std::string>& session_id);

// {"action":"outline","headings":[{"level","offset","title"}],"path"}, or
// "（无 # ～ ###### 标题结构）".
Result<std::string> agent_fs_read_outline(const doc_store::AppHandle& app, std::string_view path,
                                          const std::optional<std::string>& session_id);

// The section body (images as placeholders), the candidate list, or
// "（未找到匹配标题）".
Result<std::string> agent_fs_read_section(const doc_store::AppHandle& app, std::string_view path,
                                          std::string_view heading, std::optional<std::size_t> section_index,
                                          const std::optional<std::string>& session_id);

// {"action":"image","image_ref","path","target"}, two-space indented.
Result<std::string> agent_fs_read_image(const doc_store::AppHandle& app, std::string_view path,
                                        std::string_view image_ref, std::optional<std::size_t> section_index,
                                        const std::optional<std::string>& session_id);

}  // namespace kyv::agent::library_fs
