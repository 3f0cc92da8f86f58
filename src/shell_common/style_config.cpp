#include "shell_common/style_config.h"

#include "core/hash.h"
#include "core/json_util.h"
#include "core/utf8.h"

namespace kyv::style_config {

namespace {

constexpr std::string_view kDefaultId = "default";

StyleDef preset(std::string_view id, std::string_view name, std::string_view description,
                std::string_view suffix) {
  return StyleDef{std::string(id), std::string(name), std::string(description), std::string(id),
                  std::string(suffix)};
}

}  // namespace

std::vector<StyleDef> style_presets() {
  return {
      preset("default", "默认", "自然、平衡、泛用", "请以自然、平衡的方式回答，兼顾清晰与完整。"),
      preset("concise", "简洁", "清爽、收束、便于成稿", "请简洁作答，突出重点，避免冗长铺陈。"),
      preset("detailed", "详细", "信息充分、分析展开、谨慎归纳", "请充分展开分析与依据，信息完整、逻辑清晰。"),
      preset("professional", "专业", "定义明确、去歧义、强调一致性",
             "请使用专业、明确的表述，避免歧义，保持术语一致。"),
      preset("first_principles", "第一性原理", "回到本质约束、重构问题、结论导向",
             "请从第一性原理出发分析问题，结论先行，逻辑清晰。"),
      preset("systematic", "系统化", "边界清晰、结构优先、面向演进",
             "请系统化地组织回答，结构清晰、边界明确，便于后续演进。"),
  };
}

Json to_json(const StyleDef& style) {
  Json out = Json::object();
  out["id"] = style.id;
  out["displayName"] = style.display_name;
  out["description"] = json_util::value_or_null(style.description);
  if (style.category) out["category"] = *style.category;
  out["promptSuffix"] = style.prompt_suffix;
  return out;
}

ResolvedStyle resolve_style(std::optional<std::string_view> style_id) {
  const auto presets = style_presets();
  std::string_view chosen = kDefaultId;
  // Known ids match exactly: surrounding spaces or other letter case fall back.
  if (style_id && !utf8::trim(*style_id).empty()) {
    for (const auto& style : presets)
      if (style.id == *style_id) chosen = *style_id;
  }
  const StyleDef* picked = &presets.front();
  for (const auto& style : presets) {
    if (style.id == chosen) {
      picked = &style;
      break;
    }
  }
  return ResolvedStyle{picked->prompt_suffix, picked->id, picked->display_name, "1",
                       hash::text_fingerprint(picked->prompt_suffix)};
}

}  // namespace kyv::style_config
