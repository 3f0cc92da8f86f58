// The prompt sections of an assistant turn that do not come from memory: the
// current-time line, the list of the turn's tools, the session memo, and the
// role's skills section in its Boot layer (first model call) and Full layer
// (after the first tool round). Also the preview of a role's runtime prompt
// that the front end shows.
//
// Nothing here reports an error: a section whose data cannot be read is left
// out. No state survives between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::system_prompt_builder {

// Between the parts of every multi-part section.
inline constexpr std::string_view kSectionSeparator = "\n\n---\n\n";

// 16 lower-case hex digits of SipHash-1-3 (zero key) over the text's bytes
// and one 0xFF byte; stable across runs and hosts.
std::string content_hash(std::string_view text);

// "当前时间：YYYY-MM-DD HH:MM（label）" on the model's clock, and its hash.
std::pair<std::string, std::string> build_guardrail_section();

// The names trimmed, blanks dropped, sorted and unique, in the tools list
// text; the no-tools text when none is left.
std::string build_runtime_tool_summary(const std::vector<std::string>& tool_names);

// The conversation's memo file (memory/session_memo/{slug}.md under the data
// directory), cut to 1500 characters, wrapped in <session_memo …>; nothing
// without memo key or readable file.
std::optional<std::string> build_session_memo_section(const doc_store::AppHandle& app,
                                                      const std::optional<std::string>& session_id);

struct RagSkillsSection {
  std::string boot_text;
  std::string full_text;
  std::vector<std::string> skill_ids;       // the role's skill, then the skills added to the body
  std::vector<std::string> content_hashes;  // readable skills' texts, then the Full shared sections
};

// The role's resolved skill text and its skill id (at most one).
std::pair<std::string, std::vector<std::string>> build_skills_section_role_body(const doc_store::AppHandle& app,
                                                                                std::string_view role_id);

// `owner_tools_enabled` off withholds the owner-only tools from the tool list
// the section names (and routes to), as the turn will not offer them.
RagSkillsSection build_skills_section_for_rag(const doc_store::AppHandle& app, std::string_view role_id,
                                              bool edit_tool_enabled, bool file_tools_enabled,
                                              bool choice_tool_enabled, bool owner_tools_enabled,
                                              const std::optional<profile_store::ProfileSubject>& subject,
                                              const std::optional<std::string>& extra_section, bool include_profile,
                                              bool citations_enabled);

struct RuntimePromptPreview {
  std::string boot_system;
  std::string full_system;
  std::string user_context;  // of a turn without conversation: the current-time line only
};

RuntimePromptPreview build_runtime_prompt_preview(const doc_store::AppHandle& app, std::string_view role_id);

// The preview as one Markdown document with the character counts.
std::string build_runtime_preview_prompt(const doc_store::AppHandle& app, std::string_view role_id);

}  // namespace kyv::system_prompt_builder
