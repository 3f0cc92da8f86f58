#include "image_assets/search_images.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "agent_report/link_keys.h"
#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/system_vault.h"
#include "image_assets/catalog.h"
#include "image_assets/indexing.h"
#include "image_assets/ingest.h"
#include "image_assets/lookup.h"
#include "image_assets/resolve.h"
#include "image_assets/vision.h"
#include "prompt/agent_time.h"
#include "web_image_download/image_types.h"
#include "web_image_download/page_images.h"
#include "web_image_download/web_image_download.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;
using agent::report::ImageCatalogItem;
using agent::report::stable_hash_hex;
namespace page = web_image_ingest_profile;

namespace {

bool is_blank(std::string_view s) { return utf8::trim(s).empty(); }

bool inspectable(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

ImageAnalysisPlan choose_plan(const SearchImageInput& in) {
  const std::string_view full = in.full_content.value_or("");
  if (in.full_content && in.image_page == false && !is_blank(full) &&
      page::image_url_in_markdown_image_syntax(full, in.image_url) &&
      page::adjacent_plain_chars_for_image_url(full, in.image_url) >= in.profile.min_adjacent_text_chars)
    return {ImageAnalysisPlan::Kind::FastPath, 0};
  if (in.profile.vision_slots == 0)
    return {ImageAnalysisPlan::Kind::Degraded, page::adjacent_plain_chars_for_image_url(full, in.image_url)};
  if (!rag_session_prefs::try_consume_vision_slot(in.session_key)) {
    const std::string_view text = in.full_content ? full : in.image_context;
    return {ImageAnalysisPlan::Kind::Degraded, page::adjacent_plain_chars_for_image_url(text, in.image_url)};
  }
  return {ImageAnalysisPlan::Kind::FullVision, 0};
}

bool needs_new_verdict(const ImageAssetRecord& r) {
  if (r.analysisPending) return true;
  const bool no_text = is_blank(r.visualSummary) && is_blank(r.visualDetail) && is_blank(r.ocrText);
  return no_text && (r.sourceKind == "library" || !r.analyzedAt);
}

ImageCatalogItem build_item(const SearchImageInput& in, const ImageAssetRecord& record) {
  auto described =
      agent::report::semantic_description_from_context(in.query, in.page_title, in.page_context, in.image_url);
  ImageCatalogItem item;
  item.image_id = fmt::format("img-{}", stable_hash_hex(fmt::format("{}|{}", in.url_hash, in.content_hash)));
  item.url = record.storageRelPath;
  item.url_hash = std::string(in.url_hash);
  item.content_hash = std::string(in.content_hash);
  item.source_page_url = std::string(in.page_url);
  item.source_title = std::string(in.page_title);
  item.query = std::string(in.query);
  item.context = std::string(in.page_context);
  if (is_blank(record.visualSummary)) {
    item.semantic_description = std::move(described.description);
  } else {
    std::string_view head = described.description;
    while (head.ends_with("。")) head.remove_suffix(std::string_view("。").size());
    item.semantic_description = fmt::format("{}。视觉摘要：{}", head, utf8::trim(record.visualSummary));
  }
  item.tags = record.tags;
  for (auto& hint : described.tags) {
    const bool present = std::any_of(item.tags.begin(), item.tags.end(),
                                     [&](const std::string& t) { return utf8::eq_ignore_ascii_case(t, hint); });
    if (!present) item.tags.push_back(std::move(hint));
  }
  item.first_seen_step = in.step;
  item.visual_summary = record.visualSummary;
  item.visual_detail = record.visualDetail;
  item.ocr_text = record.ocrText;
  item.is_useful = record.isUseful;
  item.analysis_pending = record.analysisPending;
  item.asset_id = record.imageId;
  return item;
}

}  // namespace

std::string origin_url_key(std::string_view url) {
  return agent::report::normalize_url_for_dedupe(url).value_or(std::string(url));
}

Result<std::optional<SearchImageOutcome>> process_search_image_url(const doc_store::AppHandle& app,
                                                                   const fs::path& root,
                                                                   const SearchImageInput& in) {
  if (in.image_url.size() > 2048) return std::optional<SearchImageOutcome>{};
  // The plan (and any vision slot) is settled before the download.
  const ImageAnalysisPlan plan = choose_plan(in);
  auto fetched = web_image_download::fetch_session_image_bytes_http_opts(in.page_url, in.image_url);
  if (!fetched) return fail(fmt::format("下载失败: {}", fetched.error()));
  const std::string& bytes = fetched->bytes;
  if (bytes.empty() || bytes.size() > kMaxIngestBytes) return std::optional<SearchImageOutcome>{};
  KYV_TRY(std::string ext, web_image_download::resolve_image_extension(bytes, fetched->content_type));
  const std::string md5 = content_md5_hex(bytes);

  ImageAssetRecord saved;
  std::string store_rel;
  fs::path absolute;
  {
    std::lock_guard lock(image_store_mutex());
    KYV_TRY(GlobalImageCatalog catalog, load_merged_catalog(app));
    auto found = std::find_if(catalog.images.begin(), catalog.images.end(),
                              [&](const ImageAssetRecord& r) { return r.contentMd5 == md5; });
    ImageAnalysisInputs analysis{bytes, "", in.vision_context, in.profile, in.image_context, in.image_page};
    if (found == catalog.images.end()) {
      KYV_TRY(store_rel, image_store_rel_path_for_md5(root, md5, ext));
      absolute = root / store_rel;
      std::error_code ec;
      fs::create_directories(absolute.parent_path(), ec);
      if (ec) return fail(ec.message());
      files::WriteOptions options;
      options.create_parent_folders = false;
      options.bare_error_message = true;
      KYV_TRY_VOID(files::write_file_atomic(absolute, bytes, options));
      ImageAssetRecord fresh;
      fresh.imageId = image_id_for_key("md5|" + md5);
      fresh.contentMd5 = md5;
      fresh.originUrls = {std::string(in.url_key)};
      fresh.storageRelPath = store_rel;
      fresh.sourceKind = "search";
      fresh.sourcePageUrl = std::string(in.page_url);
      fresh.sourceTitle = std::string(in.page_title);
      fresh.query = std::string(in.query);
      fresh.mime = web_image_download::mime_from_extension(ext);
      std::tie(fresh.width, fresh.height) = raster_dimensions(absolute);
      fresh.analysisPending = true;
      fresh.createdAt = agent::time::now_iso();
      fresh.updatedAt = agent::time::now_iso();
      analysis.mime = fresh.mime;
      apply_image_analysis_plan(app, plan, fresh, analysis);
      fresh.updatedAt = agent::time::now_iso();
      catalog.images.push_back(fresh);
      saved = std::move(fresh);
    } else {
      ImageAssetRecord record = *found;
      if (std::find(record.originUrls.begin(), record.originUrls.end(), in.url_key) == record.originUrls.end())
        record.originUrls.emplace_back(in.url_key);
      if (needs_new_verdict(record)) {
        const std::string mime =
            is_blank(record.mime) ? web_image_download::mime_from_extension(ext) : record.mime;
        analysis.mime = mime;
        apply_image_analysis_plan(app, plan, record, analysis);
        const fs::path file = resolve_asset_file_path(app, record.storageRelPath);
        if (inspectable(file)) {
          const auto [w, h] = raster_dimensions(file);
          if (w != 0 && h != 0) std::tie(record.width, record.height) = std::tie(w, h);
        }
        record.sourceKind = "search";
        record.sourcePageUrl = std::string(in.page_url);
        record.sourceTitle = std::string(in.page_title);
        record.query = std::string(in.query);
        record.mime = mime;
      }
      record.updatedAt = agent::time::now_iso();
      *found = record;
      store_rel = record.storageRelPath;
      absolute = resolve_asset_file_path(app, store_rel);
      saved = std::move(record);
    }
    KYV_TRY_VOID(save_primary_catalog(app, catalog));
  }
  index_image_asset_if_needed(app, saved, std::nullopt);

  SearchImageOutcome outcome;
  if (inspectable(absolute)) outcome.library_path = public_image_store_rel_path(store_rel);
  outcome.item = build_item(in, saved);
  return std::optional<SearchImageOutcome>{std::move(outcome)};
}

Result<SearchIngestResult> ingest_web_search_for_plan(const doc_store::AppHandle& app, std::string_view session_key,
                                                      std::uint32_t step, std::string_view query,
                                                      const std::vector<web_search::WebSearchResult>& results,
                                                      std::optional<bool> image_page) {
  const auto profile = rag_session_prefs::web_image_ingest_profile(session_key);
  size_t per_result = profile.search_per_result_image_cap;
  size_t per_run = profile.search_total_image_cap;
  if (image_page == false) per_result = per_run = profile.page_image_cap;
  if (image_page == true) per_result = per_run = profile.image_page_image_cap;

  KYV_TRY_VOID(system_vault::ensure_system_library_layout(app));
  KYV_TRY(fs::path root, system_vault::system_library_root(app));
  std::error_code ec;
  fs::create_directories(root / fs::path(std::string(kStoreFilesRelPath)), ec);
  if (ec) return fail(ec.message());

  SearchIngestResult out;
  size_t taken = 0;
  for (const auto& result : results) {
    const bool has_full = result.full_content && !is_blank(*result.full_content);
    const std::string page_context =
        has_full ? std::string(utf8::prefix_chars(*result.full_content, 600)) : result.snippet;
    const std::string content_hash =
        stable_hash_hex(fmt::format("{}|{}|{}", result.url, result.title, page_context));
    std::optional<std::string_view> full;
    if (result.full_content) full = *result.full_content;
    size_t allowance = per_result;
    for (const auto& address : result.images) {
      if (allowance == 0) break;
      --allowance;
      if (taken >= per_run) break;
      if (!agent::report::is_report_image_url(address)) continue;
      const std::string key = origin_url_key(address);
      const std::string url_hash = stable_hash_hex(key);
      const std::string vision_context = page::build_per_image_vision_context(query, result.title, result.url,
                                                                              address, full, page_context);
      std::string image_context = page_context;
      if (full)
        if (auto near = page::adjacent_text_snippet_for_image_url(*full, address, 500); near && !is_blank(*near))
          image_context = std::move(*near);
      std::optional<bool> flag;
      if (image_page) flag = page::derive_page_kind(full, result.snippet, true);
      SearchImageInput input{full,        session_key,    address,       key,           url_hash,
                             content_hash, query,         result.url,    result.title,  page_context,
                             vision_context, image_context, profile,     step,          flag};
      auto processed = process_search_image_url(app, root, input);
      if (!processed) {
        log::line("image_assets", fmt::format("跳过图片 {}: {}", address, processed.error()));
        continue;
      }
      if (!*processed) continue;
      auto& outcome = **processed;
      if (outcome.library_path && outcome.item.is_useful && !outcome.item.analysis_pending)
        out.useful_library_paths.push_back(*outcome.library_path);
      out.items.push_back(std::move(outcome.item));
      ++taken;
    }
    if (taken >= per_run) break;
  }
  return out;
}

}  // namespace kyv::image_assets
