#include "doc_store/previews.h"
#include "doc_store/raster_size.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "core/encoding.h"
#include "core/json_util.h"
#include "core/utf8.h"
#include "doc_store/documents.h"
#include "doc_store/library_root.h"
#include "doc_store/paths.h"
#include "doc_store/system_vault.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;
using detail::lossy;
using detail::slashes;

namespace {

constexpr const char* kOfficeWarning = "当前为兼容预览模式，不保证版式与原文完全一致。";
constexpr const char* kPendingVisionWarning =
    "VISION 描述暂未就绪；若尚未配置 Vision 路由，会先显示图片本体，描述会保持待生成。";
constexpr const char* kEmptyVisionWarning = "VISION 已尝试分析，但当前没有可展示的描述。";
constexpr const char* kNoFileText = "文件不存在";

uint64_t size_mib_ceil(uint64_t bytes) { return (bytes + 1048575) / 1048576; }

std::string preview_too_large_text(uint64_t bytes) {
  return fmt::format("文件过大（约 {} MB），超过预览与提取默认上限 {} MB；请分割或缩小后再试。", size_mib_ceil(bytes),
                     120);
}
std::string extract_too_large_text(uint64_t bytes) {
  return fmt::format("文件过大（约 {} MB），超过提取默认上限 {} MB；请分割或缩小后再试。", size_mib_ceil(bytes), 120);
}

bool is_text_ext(std::string_view e) { return e == "md" || e == "markdown" || e == "txt" || e == "text"; }
bool is_html_ext(std::string_view e) { return e == "htm" || e == "html"; }
bool is_convertible_ext(std::string_view e) {
  static constexpr std::string_view kExts[] = {"doc",  "docx", "docm", "xls",  "xlsx", "xlsm", "xlsb",
                                               "ppt",  "pptx", "pptm", "pps",  "ppsx", "ppsm", "pot",
                                               "odt",  "ods",  "odp",  "rtf",  "csv",  "pdf",  "epub"};
  return std::find(std::begin(kExts), std::end(kExts), e) != std::end(kExts);
}
bool is_placeholder_media(std::string_view rel) {
  auto ext = extension_lowercase(fs::path(std::string(rel)));
  if (!ext) return false;
  static constexpr std::string_view kExts[] = {"mp3", "m4a", "wav", "aac",  "ogg",  "mp4",
                                               "mov", "mkv", "avi", "flac", "opus", "webm"};
  return std::find(std::begin(kExts), std::end(kExts), *ext) != std::end(kExts);
}

std::optional<uint64_t> regular_file_size(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Result<fs::path> library_root_copy(const AppHandle& app) {
  auto state = app_state(app);
  if (!state) return fail(kNoLibraryText);
  std::lock_guard lock(state->library_path_mu);
  if (!state->library_path) return fail(kNoLibraryText);
  return *state->library_path;
}

// The file exists and is not a folder.
bool is_existing_non_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// ---- image preview

}  // namespace

std::pair<uint32_t, uint32_t> image_dimensions(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {0, 0};
  std::string head(kRasterProbeBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return raster_dimensions(head).value_or(std::pair<uint32_t, uint32_t>{0, 0});
}

Json to_json(const DocumentPreviewResult& r) {
  Json j = Json::object();
  j["view_type"] = r.view_type;
  j["content"] = r.content;
  j["warning"] = json_util::value_or_null(r.warning);
  j["cache_key"] = json_util::value_or_null(r.cache_key);
  if (r.derived) j["derived"] = *r.derived;
  return j;
}

Result<DocumentPreviewResult> preview_from_json(const Json& j) {
  if (!j.is_object() || !j.contains("view_type") || !j.contains("content")) return fail("not a preview result");
  DocumentPreviewResult r;
  r.view_type = j["view_type"].get<std::string>();
  r.content = j["content"].get<std::string>();
  if (j.contains("warning") && j["warning"].is_string()) r.warning = j["warning"].get<std::string>();
  if (j.contains("cache_key") && j["cache_key"].is_string()) r.cache_key = j["cache_key"].get<std::string>();
  if (j.contains("derived")) r.derived = j["derived"];
  return r;
}

std::string preview_cache_key(const fs::path& root, const fs::path& full, const std::string& rel) {
  std::string norm = slashes(rel);
  auto h = hooks();
  uint64_t derived_ms = h.derived_mtime_ms ? h.derived_mtime_ms(root, norm) : 0;
  std::string tag = h.derived_converter_cache_tag ? h.derived_converter_cache_tag(root, norm) : std::string("none");
  return fmt::format("{}::{}::{}::{}", norm, file_mtime_ms(full), derived_ms, tag);
}

DocumentPreviewResult markdown_preview_from_derived(const std::string& rel, const EnsureDerivedResult& result,
                                                    std::string body) {
  auto h = hooks();
  Json derived = Json::object();
  derived["sourceRelPath"] = slashes(rel);
  derived["converterKind"] = result.converter_kind;
  derived["converterLabel"] =
      h.converter_kind_label ? h.converter_kind_label(result.converter_kind) : result.converter_kind;
  derived["availableConverters"] = h.list_derived_converter_options ? h.list_derived_converter_options(rel)
                                                                     : Json::array();
  return DocumentPreviewResult{"markdown", std::move(body), result.warning, std::nullopt, std::move(derived)};
}

DocumentPreviewResult office_placeholder_preview(const fs::path& full, const std::string& ext) {
  double kib = 0.0;
  if (auto size = regular_file_size(full)) kib = static_cast<double>(*size) / 1024.0;
  std::string content = fmt::format(
      "该文件类型（{}）当前以只读兼容模式展示。\n\n文件大小：{:.1f} KB\n如需高保真预览，请安装或连接 Office 预览插件。", ext,
      kib);
  return DocumentPreviewResult{"office", std::move(content), std::string(kOfficeWarning), std::nullopt, std::nullopt};
}

std::optional<std::string> image_preview_warning(const Json& payload) {
  if (payload.value("analysisPending", false)) return std::string(kPendingVisionWarning);
  for (const char* key : {"visualSummary", "visualDetail", "ocrText"}) {
    if (json_util::trimmed_text_member(payload, key)) return std::nullopt;
  }
  return std::string(kEmptyVisionWarning);
}

void purge_preview_cache_for_rel(AppState& state, const std::string& rel) {
  std::string prefix = slashes(rel) + "::";
  std::lock_guard lock(state.preview_cache_mu);
  for (auto it = state.preview_cache.lower_bound(prefix);
       it != state.preview_cache.end() && it->first.starts_with(prefix);) {
    state.preview_cache_bytes -= std::min(state.preview_cache_bytes, it->second.value("content", std::string()).size());
    it = state.preview_cache.erase(it);
  }
  std::erase_if(state.preview_cache_order, [&](const std::string& k) { return k.starts_with(prefix); });
}

namespace {

// Stores a preview under its key. Older keys of the same document can never
// be hit again (their modification time is gone), so they are dropped; and
// the oldest entries go once the contents pass the size cap.
void cache_store(AppState& state, const std::string& rel, const std::string& key, const DocumentPreviewResult& r) {
  purge_preview_cache_for_rel(state, rel);
  std::lock_guard lock(state.preview_cache_mu);
  if (auto old = state.preview_cache.find(key); old != state.preview_cache.end()) {
    state.preview_cache_bytes -= std::min(state.preview_cache_bytes, old->second.value("content", std::string()).size());
    std::erase(state.preview_cache_order, key);
  }
  state.preview_cache[key] = to_json(r);
  state.preview_cache_order.push_back(key);
  state.preview_cache_bytes += r.content.size();
  size_t drop = 0;
  while (state.preview_cache_bytes > kPreviewCacheMaxBytes && drop + 1 < state.preview_cache_order.size()) {
    auto it = state.preview_cache.find(state.preview_cache_order[drop++]);
    if (it == state.preview_cache.end()) continue;
    state.preview_cache_bytes -= std::min(state.preview_cache_bytes, it->second.value("content", std::string()).size());
    state.preview_cache.erase(it);
  }
  state.preview_cache_order.erase(state.preview_cache_order.begin(), state.preview_cache_order.begin() + drop);
}

// Runs a preview step whose converters may throw; an exception becomes the
// step's abort text instead of ending the caller.
template <class F>
Result<DocumentPreviewResult> guarded(const char* abort_template, F&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(abort_template), e.what()));
  } catch (...) {
    return fail(fmt::format(fmt::runtime(abort_template), "unknown exception"));
  }
}

Result<DocumentPreviewResult> markdown_preview(const std::string& rel, const fs::path& root, const fs::path& full) {
  if (rel_uses_derived_pipeline(rel)) {
    auto derive = hooks().ensure_derived_for_preview;
    if (!derive) return fail(kConversionUnavailableText);
    KYV_TRY(auto src, derive(root, rel));
    return markdown_preview_from_derived(rel, src.result, std::move(src.body));
  }
  KYV_TRY(auto md, extract_markdown_from_path(full));
  return DocumentPreviewResult{"markdown", std::move(md.first), std::move(md.second), std::nullopt, std::nullopt};
}

Result<DocumentPreviewResult> image_preview(const AppHandle& app, const fs::path& root, const std::string& path) {
  std::string image_path = slashes(path);
  auto h = hooks();
  fs::path file = root / image_path;
  std::error_code ec;
  bool under_root = fs::is_regular_file(file, ec);
  if (!under_root && h.image_asset_file_path) {
    if (auto p = h.image_asset_file_path(app, image_path)) file = *p;
  }
  std::string ext;
  if (auto dot = fs::path(image_path).extension().native(); !dot.empty()) ext = dot.substr(1);
  // The one MIME table belongs to the web image module; without it every
  // picture reads as the table's fallback.
  std::string mime = h.mime_from_extension ? h.mime_from_extension(ext.empty() ? "png" : ext) : "image/jpeg";
  auto [width, height] = image_dimensions(file);

  fs::path base = root;
  if (!under_root) {
    if (system_vault::ensure_system_library_layout(app)) {
      if (auto sys = system_vault::system_library_root(app)) base = *sys;
    }
  }
  if (h.ensure_library_image_asset) h.ensure_library_image_asset(app, base, image_path);
  std::optional<Json> record = h.image_catalog_record ? h.image_catalog_record(app, image_path) : std::nullopt;

  Json payload = Json::object();
  payload["imagePath"] = image_path;
  if (record && record->is_object()) {
    static constexpr const char* kKeys[] = {"mime", "width", "height", "analysisPending", "isUseful",
                                            "visualSummary", "visualDetail", "ocrText", "tags",
                                            "rejectionReasons", "sourceKind", "sourcePageUrl", "sourceTitle",
                                            "query", "originUrls"};
    for (const char* key : kKeys) payload[key] = record->contains(key) ? (*record)[key] : Json(nullptr);
  } else {
    payload["mime"] = mime;
    payload["width"] = width;
    payload["height"] = height;
    payload["analysisPending"] = true;
    payload["isUseful"] = false;
    payload["visualSummary"] = "";
    payload["visualDetail"] = "";
    payload["ocrText"] = "";
    payload["tags"] = Json::array();
    payload["rejectionReasons"] = Json::array();
    payload["sourceKind"] = "";
    payload["sourcePageUrl"] = nullptr;
    payload["sourceTitle"] = nullptr;
    payload["query"] = nullptr;
    payload["originUrls"] = Json::array();
  }
  return DocumentPreviewResult{"image", payload.dump(), image_preview_warning(payload), std::nullopt, std::nullopt};
}

}  // namespace

Result<DocumentPreviewResult> document_preview(const AppHandle& app, const std::string& path) {
  KYV_TRY(auto root, library_root_copy(app));
  // The path comes from outside: it must stay inside the library root.
  KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Allowed));
  if (!is_existing_non_dir(full)) return fail(kNoFileText);
  std::string ext = extension_lowercase(fs::path(path)).value_or("");
  if (!is_sidebar_supported_extension(ext)) return fail("不支持的文件类型");
  std::string key = preview_cache_key(root, full, path);
  if (is_discoverable_image_extension(ext)) return image_preview(app, root, path);

  auto state = app_state(app);
  if (!state) return fail(kNoLibraryText);
  {
    std::lock_guard lock(state->preview_cache_mu);
    if (auto it = state->preview_cache.find(key); it != state->preview_cache.end()) return preview_from_json(it->second);
  }
  DocumentPreviewResult result;
  if (is_text_ext(ext) || is_html_ext(ext) || is_convertible_ext(ext)) {
    if (auto size = regular_file_size(full); size && *size > kPreviewMaxBytes) return fail(preview_too_large_text(*size));
    KYV_TRY(result, guarded("预览解析任务中止：{}", [&] { return markdown_preview(path, root, full); }));
  } else {
    KYV_TRY(result, guarded("预览任务中止：{}", [&]() -> Result<DocumentPreviewResult> {
              return office_placeholder_preview(full, ext);
            }));
  }
  result.cache_key = key;
  cache_store(*state, path, key, result);
  return result;
}

Result<DocumentPreviewResult> document_rederive_preview(const AppHandle& app, const std::string& path,
                                                        const std::optional<std::string>& converter) {
  KYV_TRY(auto root, library_root_copy(app));
  KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Allowed));
  if (!is_existing_non_dir(full)) return fail(kNoFileText);
  if (!rel_uses_derived_pipeline(path) || is_placeholder_media(path)) return fail("该文件类型不支持重新转换");
  if (auto size = regular_file_size(full); size && *size > kPreviewMaxBytes) return fail(preview_too_large_text(*size));
  if (auto state = app_state(app)) purge_preview_cache_for_rel(*state, path);
  auto rederive = hooks().force_rederive;
  if (!rederive) return fail(kConversionUnavailableText);
  return guarded("重新转换任务中止：{}", [&]() -> Result<DocumentPreviewResult> {
    KYV_TRY(auto result, rederive(root, path, converter));
    std::ifstream in(result.derived_path, std::ios::binary);
    if (!in) return fail(detail::os_error_text(errno));
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!utf8::is_valid(body)) return fail("stream did not contain valid UTF-8");
    return markdown_preview_from_derived(path, result, std::move(body));
  });
}

Result<std::string> extract_text_from_path(const fs::path& full) {
  if (auto extract = hooks().extract_text_from_path) return extract(full);
  std::error_code ec;
  auto size = fs::file_size(full, ec);
  if (ec) return fail(ec.message());
  if (size > kPreviewMaxBytes)
    return fail(fmt::format("文件超过提取上限（{} MB），当前约 {} MB", 120, size_mib_ceil(size)));
  KYV_TRY(auto md, extract_markdown_from_path(full));
  return strip_for_indexing(md.first);
}

Result<std::pair<std::string, std::optional<std::string>>> extract_markdown_from_path(const fs::path& full) {
  // The converter, once installed, reads every file class itself.
  if (auto convert = hooks().extract_markdown_from_document) return convert(full);
  if (auto size = regular_file_size(full); size && *size > kPreviewMaxBytes)
    return fail(fmt::format("文件超过预览上限（{} MB），当前约 {} MB", 120, size_mib_ceil(*size)));
  std::string ext = extension_lowercase(full).value_or("");
  if (is_text_ext(ext)) {
    std::ifstream in(full, std::ios::binary);
    if (!in) return fail(detail::os_error_text(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
    return std::pair<std::string, std::optional<std::string>>(std::move(text), std::nullopt);
  }
  if (is_html_ext(ext) || is_convertible_ext(ext)) return fail(kConversionUnavailableText);
  return fail(fmt::format("不支持的文件类型: {}", ext));
}

std::string strip_for_indexing(std::string_view text) {
  if (auto strip = hooks().strip_for_indexing) return strip(text);
  static const RE2 kImage(R"re(!\[[^\]]*\]\((?:data:image/[^;\s)]*;base64,[A-Za-z0-9+/=\s]*|https?://[^\s)]*)(?:\s+"[^"]*")?\))re");
  static const RE2 kComment(R"re((?s)<!--.*?-->)re");
  std::string out(text);
  RE2::GlobalReplace(&out, kImage, "[图片]");
  RE2::GlobalReplace(&out, kComment, "");
  return out;
}

Result<std::string> document_extract_from_full_path(const std::string& path) {
  fs::path p(path);
  if (!p.is_absolute()) return fail("需要绝对路径");
  if (!is_existing_non_dir(p)) return fail(kNoFileText);
  if (auto size = regular_file_size(p); size && *size > kPreviewMaxBytes) return fail(extract_too_large_text(*size));
  KYV_TRY(auto md, extract_markdown_from_path(p));
  return strip_for_indexing(md.first);
}

Result<std::string> document_extract_from_bytes(const std::string& filename, std::string_view bytes) {
  if (bytes.size() > kPreviewMaxBytes) return fail(extract_too_large_text(bytes.size()));
  std::string name(utf8::trim(filename));
  std::string ext = "bin";
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    std::string cand = name.substr(dot + 1);
    bool ok_ext = !cand.empty() && cand.size() <= 16 &&
                  std::all_of(cand.begin(), cand.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    // A dot inside a folder part is not an extension.
    if (ok_ext && cand.find('/') == std::string::npos) ext = cand;
  }
  std::string tmpl = (fs::temp_directory_path() / "kyv-host-document-XXXXXX").string() + "." + ext;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), static_cast<int>(ext.size() + 1));
  if (fd < 0) return fail(detail::os_error_text(errno));
  std::string tmp_path(buf.data());
  struct Cleanup {
    std::string path;
    ~Cleanup() { ::unlink(path.c_str()); }
  } cleanup{tmp_path};
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(detail::os_error_text(err));
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return document_extract_from_full_path(tmp_path);
}

Result<std::string> document_extract_upload(const std::string& filename, const std::string& base64_content) {
  KYV_TRY_VOID(refuse_nul(filename));
  KYV_TRY(auto bytes, encoding::base64_decode(utf8::trim(base64_content)));
  return document_extract_from_bytes(filename, bytes);
}

}  // namespace kyv::doc_store
