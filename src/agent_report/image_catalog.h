// One image of a plan's report image catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kyv::agent::report {

struct ImageCatalogItem {
  std::string image_id;
  std::string url;
  std::string url_hash;
  std::string content_hash;
  std::string source_page_url;
  std::string source_title;
  std::string query;
  std::string context;
  std::string semantic_description;
  std::vector<std::string> tags;
  std::uint32_t first_seen_step = 0;
  bool used = false;
  std::optional<std::uint32_t> used_by_chapter;
  std::optional<std::string> used_at;
  std::string visual_summary;
  std::string visual_detail;
  std::string ocr_text;
  bool is_useful = false;
  bool analysis_pending = false;
  std::string asset_id;
};

}  // namespace kyv::agent::report
