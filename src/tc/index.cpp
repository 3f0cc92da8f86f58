#include "tc/index.h"

#include <fmt/format.h>

#include <atomic>

#include "core/utf8.h"
#include "vector_store/file_indexer.h"
#include "vector_store/index.h"

namespace kyv::tc {
namespace {

// Set by the first sweep of the process, before it runs.
std::atomic<bool> TECH_CARD_INDEX_INCLUDE_NON_ACTIVE_MIGRATION{false};

std::string index_path(std::string_view card_id) { return fmt::format("{}.md", card_id); }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

Result<void> remove_from_index(const AppHandle& app, std::string_view card_id) {
  return vector_store::remove_indexed_path(app, std::string(kTechCardsSourceId), index_path(card_id));
}

}  // namespace

std::string build_index_text(std::string_view card_id, const TechCardFrontmatter& fm, std::string_view body) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("技术卡片ID：{}", card_id));
  lines.push_back(fmt::format("标题：{}", fm.title));
  lines.push_back(fmt::format("状态：{}", state_name(fm.state)));
  if (fm.site) lines.push_back(fmt::format("站点：{}", *fm.site));
  if (fm.task) lines.push_back(fmt::format("任务：{}", *fm.task));
  if (!fm.triggers.empty()) lines.push_back(fmt::format("触发词：{}", joined(fm.triggers, "，")));
  if (!fm.tools.empty()) lines.push_back(fmt::format("工具：{}", joined(fm.tools, "，")));
  if (!fm.preconditions.empty()) lines.push_back(fmt::format("前提：{}", joined(fm.preconditions, "；")));
  if (fm.description) lines.push_back(fmt::format("说明：{}", *fm.description));
  lines.push_back("正文：");
  lines.emplace_back(utf8::trim(body));
  return joined(lines, "\n");
}

Result<void> sync_card_index(const AppHandle& app, std::string_view card_id, std::string_view card_text) {
  KYV_TRY(ParsedCard card, parse_frontmatter(card_text, card_id));
  if (card.frontmatter.state == TechCardState::Replaced) return remove_from_index(app, card_id);
  return vector_store::index_text_for_source(app, std::string(kTechCardsSourceId), index_path(card_id),
                                             build_index_text(card_id, card.frontmatter, card.body), std::nullopt);
}

Result<void> reconcile_tech_card_vector_index(const AppHandle& app, std::string_view card_id) {
  KYV_TRY(Path published, published_path(app, card_id));
  if (!path_exists(published)) return remove_from_index(app, card_id);
  KYV_TRY(auto text, read_if_exists(published));
  if (!text) return remove_from_index(app, card_id);  // gone since the check
  return sync_card_index(app, card_id, *text);
}

Result<void> sync_builtin_tech_card_indexes(const AppHandle& app) {
  for (std::string_view card_id : {kBuiltinCardId}) {
    KYV_TRY(Path published, published_path(app, card_id));
    if (!path_exists(published)) continue;
    KYV_TRY(auto text, read_if_exists(published));
    if (!text) continue;
    KYV_TRY_VOID(sync_card_index(app, card_id, *text));
  }
  return ok();
}

void run_tech_card_index_sweep_once(const AppHandle& app) {
  if (TECH_CARD_INDEX_INCLUDE_NON_ACTIVE_MIGRATION.exchange(true)) return;
  auto root = tech_cards_root(app);
  if (!root) return;
  auto ids = scan_card_ids_in(*root / "published");
  if (!ids) return;
  for (const std::string& card_id : *ids) (void)reconcile_tech_card_vector_index(app, card_id);
}

void reset_tech_card_index_sweep_for_tests() { TECH_CARD_INDEX_INCLUDE_NON_ACTIVE_MIGRATION.store(false); }

}  // namespace kyv::tc
