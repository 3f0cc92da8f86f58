#include "officetext_derived/officetext_derived.h"

#include <fmt/format.h>

#include <fstream>
#include <vector>

#include "core/files.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "doc_convert/doc_convert.h"
#include "file_parser/file_parser.h"

namespace kyv::officetext_derived {

namespace fs = std::filesystem;

namespace {

std::string last_component(std::string_view name) {
  std::string_view n = name;
  while (n.ends_with('/')) n.remove_suffix(1);
  if (auto slash = n.rfind('/'); slash != std::string_view::npos) n = n.substr(slash + 1);
  return utf8::from_lossy(n);
}

std::string stem_of(const fs::path& derived_md) {
  std::string name = derived_md.has_filename() ? utf8::from_lossy(derived_md.filename().string()) : "doc.md";
  if (name.size() >= 3 && name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

// HTML pages link images relative to the page itself, so their links are
// resolved against the source's own path, not the derived tree.
std::string rewrite_base(std::string_view derived_rel, std::string_view engine) {
  std::string_view rel = derived_rel;
  if (engine == "html_h2m" && rel.starts_with("KYV/derived/") && rel.ends_with(".md")) {
    rel.remove_prefix(std::string_view("KYV/derived/").size());
    rel.remove_suffix(3);
  }
  return std::string(rel);
}

}  // namespace

std::string asset_extension(std::string_view mime_type, std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/svg+xml", "svg"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}, {"image/png", "png"},
      {"image/jpg", "jpg"},     {"image/gif", "gif"},  {"image/bmp", "bmp"},
  };
  for (auto [mime, ext] : kTable)
    if (mime == mime_type) return std::string(ext);
  std::string last = std::string(name);
  if (auto slash = last.find_last_of('/'); slash != std::string::npos) last = last.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "bin";
  std::string ext = last.substr(dot + 1);
  if (!utf8::is_valid(ext)) return "bin";
  return utf8::to_lower(ext);
}

Result<OfficetextConvertResult> convert_to_derived_markdown(const fs::path& source, const fs::path& derived_md,
                                                            std::string_view derived_rel) {
  KYV_TRY(auto outcome, doc_convert::convert_path(source));
  fs::path parent = derived_md.has_parent_path() ? derived_md.parent_path() : fs::path(".");
  std::string media_name = fmt::format("{}_officetext_media", stem_of(derived_md));
  fs::path media = parent / media_name;
  std::vector<std::string> links;
  if (!outcome.assets.empty()) {
    std::error_code ec;
    fs::remove_all(media, ec);  // a failure shows in the creation below
    fs::create_directories(media, ec);
    if (ec || !fs::is_directory(media)) return fail(os_error_text(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    for (const auto& asset : outcome.assets) {
      std::string file = fmt::format("asset_{}.{}", asset.id, asset_extension(asset.mime_type, asset.name));
      if (auto w = files::write_file_in_place(media / file, asset.bytes); !w) return fail(fmt::format("写资源失败: {}", w.error()));
      std::string text = last_component(asset.name);
      if (text.empty()) text = fmt::format("asset_{}", asset.id);
      links.push_back(fmt::format("![{}]({}/{})", text, media_name, file));
    }
  }
  std::string markdown = std::move(outcome.markdown);
  if (!links.empty()) {
    markdown += "\n\n---\n\n### 嵌入资源（officetext）\n\n";
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (i) markdown += "\n\n";
      markdown += links[i];
    }
    markdown += "\n";
  }
  if (derived_md.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(derived_md.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
  }
  std::string rewritten = file_parser::rewrite_derived_markdown_asset_paths(markdown, rewrite_base(derived_rel, outcome.engine));
  KYV_TRY_VOID(files::write_file_in_place(derived_md, rewritten));
  OfficetextConvertResult result;
  result.elapsed_ms = outcome.elapsed_ms;
  result.markdown = std::move(rewritten);
  result.source_format = std::move(outcome.source_format);
  result.engine = std::move(outcome.engine);
  result.asset_count = outcome.asset_count;
  return result;
}

}  // namespace kyv::officetext_derived
