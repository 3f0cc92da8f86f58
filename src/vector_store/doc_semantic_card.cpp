#include "vector_store/doc_semantic_card.h"

#include <fstream>

#include "ai_client/diagnostics.h"
#include "ai_config/limits.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/doc_identities.h"
#include "memory_paths/memory_paths.h"
#include "vector_store/memory_calls.h"

namespace kyv::memory::semantic {

namespace fs = std::filesystem;
namespace calls = vector_store::memory_calls;

const char* const kDocSemanticBuiltinPrompt =
    "你是知识整理助手。根据给定文档内容，生成一份简洁的 Markdown 知识卡，包含：\n"
    "1) 《概览》：1-3 段概括文档主旨；\n"
    "2) 《关键主题》：以 bullet 列出 3-7 个主题词或问题；\n"
    "3) 《关键问题与结论》：用列表形式列出若干 “问题 → 结论”。\n"
    "不要输出 YAML front matter。";

namespace {

constexpr std::string_view kTag = "doc_semantic_card";

// A placeholder card stands for a failed indexing and is replaced as soon as
// rows are written again.
bool is_placeholder_card(const fs::path& card_file) {
  std::ifstream in(card_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return memory::semantic_card_body(text).starts_with(kPlaceholderHeading);
}

// True when the card can be reused; an unreadable card's metadata is an error.
Result<bool> card_is_current(const fs::path& card_file, const std::optional<fs::file_time_type>& doc_mtime) {
  if (!doc_mtime) return false;
  std::error_code ec;
  bool exists = fs::exists(card_file, ec);
  if (ec) return fail(ec.message());
  if (!exists) return false;
  auto status = fs::status(card_file, ec);
  if (ec) return fail(ec.message());
  (void)status;
  auto card_mtime = fs::last_write_time(card_file, ec);
  if (ec) return false;
  if (card_mtime < *doc_mtime) return false;
  return !is_placeholder_card(card_file);
}

std::string card_rel_path(const fs::path& card_file, const fs::path& memory_dir) {
  std::string rel = utf8::from_lossy(card_file.lexically_relative(memory_dir).generic_string());
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

void register_card(const doc_store::AppHandle& app, const std::string& card_path, const std::string& source_id) {
  if (auto r = doc_store::doc_card_source_register(app, card_path, source_id); !r)
    log::raw(fmt::format("doc_card_source_register {}: {}", card_path, r.error()));
}

}  // namespace

uint64_t doc_card_excerpt_budget(uint64_t window_chars) { return std::min<uint64_t>(12000, 3 * window_chars / 10); }

std::string doc_card_user_message(const std::optional<std::string>& label, const std::string& rel,
                                  const std::string& excerpt) {
  std::string label_line;
  if (label) {
    auto l = utf8::trim(*label);
    if (!l.empty()) label_line = fmt::format("资料库：{}\n", l);
  }
  return fmt::format("{}文档相对路径：{}\n\n以下是文档内容片段（已清洗并按节截断，可能不含全文）：\n{}\n", label_line, rel,
                     excerpt);
}

std::string doc_card_id(const std::string& identity) {
  return "d-" + (identity.starts_with("doc-") ? identity.substr(4) : identity);
}

Result<void> update_doc_semantic_card(const doc_store::AppHandle& app, const std::string& source_id,
                                      const std::string& rel_in, const std::string& text,
                                      const std::optional<std::string>& label,
                                      const std::optional<fs::file_time_type>& doc_mtime) {
  std::string rel = memory::normalize_rel_path(rel_in);
  KYV_TRY(auto identity, memory::doc_identity_for_path(app, source_id, rel));
  KYV_TRY(auto card_file, memory::semantic_card_file(app, identity, "doc"));
  KYV_TRY(auto memory_dir, memory::memory_root_dir(app));
  std::string card_path = card_rel_path(card_file, memory_dir);
  if (card_path.starts_with("..") || fs::path(card_path).is_absolute())
    return fail(fmt::format("card file {} is not inside {}", card_file.string(), memory_dir.string()));

  KYV_TRY(bool current, card_is_current(card_file, doc_mtime));
  if (current) {
    if (auto r = calls::index_memory_file(app, memory_dir, card_path); !r)
      log::raw(fmt::format("index_memory_file doc card {}: {}", card_path, r.error()));
    register_card(app, card_path, source_id);
    return ok();
  }

  uint64_t window = ai_config::get_context_window_chars_for_capability(app, ai_config::AiCapability::Chat);
  uint64_t budget = doc_card_excerpt_budget(window);
  ai_client::console_diag(kTag, fmt::format("llm_path_begin norm={} text_chars={}", rel, utf8::char_count(text)));
  std::string excerpt = memory::snippet_for_card(text, budget);
  log::raw(fmt::format("[doc_card] snippet {} chars (ctx_window={}k, budget={})", utf8::char_count(excerpt),
                       window / 1000, budget));
  std::string user = doc_card_user_message(label, rel, excerpt);
  ai_client::console_diag(kTag,
                          fmt::format("calling generate_semantic_card_body user_input_chars={}", utf8::char_count(user)));
  std::string body = calls::generate_semantic_card_body(app, user, kDocSemanticPromptKey, kDocSemanticBuiltinPrompt);
  ai_client::console_diag(kTag, fmt::format("generate_semantic_card_body_returned body_chars={}", utf8::char_count(body)));
  KYV_TRY(auto written, calls::write_and_reindex_semantic_card(app, card_file, doc_card_id(identity), "doc", rel, body));
  register_card(app, written, source_id);
  calls::doc_fact_auto_extract(app, written, rel, excerpt);
  return ok();
}

}  // namespace kyv::memory::semantic
