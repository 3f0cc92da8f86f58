// Images of the web pages a plan step searched or read: downloaded, stored by
// digest in the system library's image store, catalogued, judged (vision
// request, page text, or a degraded verdict once the run's budget is spent)
// and handed back as items of the plan's report image catalogue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_report/image_catalog.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "web_image_download/web_search_result.h"

namespace kyv::image_assets {

// The key an image address is catalogued under: its normalised form, or the
// address itself when it has none.
std::string origin_url_key(std::string_view url);

struct SearchImageInput {
  std::optional<std::string_view> full_content;
  std::string_view session_key;
  std::string_view image_url;
  std::string_view url_key;
  std::string_view url_hash;
  std::string_view content_hash;
  std::string_view query;
  std::string_view page_url;
  std::string_view page_title;
  std::string_view page_context;
  std::string_view vision_context;
  std::string_view image_context;
  rag_session_prefs::WebImageIngestProfile profile;
  std::uint32_t step = 0;
  std::optional<bool> image_page;
};

struct SearchImageOutcome {
  agent::report::ImageCatalogItem item;
  std::optional<std::string> library_path;  // "KYV/image-store/files/…" when the stored file exists
};

// Nothing when the image is skipped quietly (address too long, empty or
// over-size body); an error text for a failed download, a refused type or a
// catalogue failure. Blocking (network, vision model).
Result<std::optional<SearchImageOutcome>> process_search_image_url(const doc_store::AppHandle& app,
                                                                   const std::filesystem::path& system_root,
                                                                   const SearchImageInput& input);

struct SearchIngestResult {
  std::vector<agent::report::ImageCatalogItem> items;
  std::vector<std::string> useful_library_paths;
};

// Walks the results in order under the session's caps; failed images are
// logged and left out. Fails only when the system library's store cannot be
// prepared. Blocking.
Result<SearchIngestResult> ingest_web_search_for_plan(const doc_store::AppHandle& app, std::string_view session_key,
                                                      std::uint32_t step, std::string_view query,
                                                      const std::vector<web_search::WebSearchResult>& results,
                                                      std::optional<bool> image_page);

}  // namespace kyv::image_assets
