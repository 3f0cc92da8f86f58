#include "image_assets/indexing.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"
#include "vector_store/file_indexer.h"
#include "vector_store/index.h"

namespace kyv::image_assets {

namespace {

std::optional<std::string> present(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = utf8::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string image_asset_index_body(const ImageAssetRecord& record) {
  std::string body = "[图片资产]\n";
  auto line = [&](std::string_view label, std::string_view value) { body += fmt::format("{}{}\n", label, value); };
  if (auto v = present(record.query)) line("搜索/主题：", *v);
  if (auto v = present(record.sourcePageUrl)) line("来源页：", *v);
  if (auto v = present(record.sourceTitle)) line("来源标题：", *v);
  if (auto v = present(record.libraryRelPath)) line("库内原路径：", *v);
  line("存储路径：", record.storageRelPath);
  line("用途：", record.analysisPending ? "分析待定" : record.isUseful ? "可用插图" : "已判定低价值/跳过");
  if (!record.rejectionReasons.empty()) line("排除原因：", joined(record.rejectionReasons, "；"));
  if (!record.visualSummary.empty()) line("摘要：", record.visualSummary);
  if (!record.visualDetail.empty()) line("细节：", record.visualDetail);
  if (!record.ocrText.empty()) line("OCR：", record.ocrText);
  if (!record.tags.empty()) line("标签：", joined(record.tags, "、"));
  line("类型：", record.sourceKind);
  return body;
}

void index_image_asset_if_needed(const doc_store::AppHandle& app, const ImageAssetRecord& record,
                                 const std::optional<std::filesystem::path>& library_base) {
  const std::string path(utf8::trim(record.storageRelPath));
  if (path.empty()) return;
  const std::string source_id(kImageAssetsSourceId);
  if (record.analysisPending || !record.isUseful) {
    (void)vector_store::remove_indexed_path(app, source_id, path);
    return;
  }
  auto indexed = vector_store::index_text_for_source(app, source_id, path, image_asset_index_body(record), library_base);
  if (!indexed) log::line("image_assets", fmt::format("RAG 索引失败 {}: {}", path, indexed.error()));
}

}  // namespace kyv::image_assets
