#include "derived_md/pdf_engine.h"

#include <dlfcn.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <stdlib.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "core/os_error.h"
#include "core/utf8.h"
#include "host_tools/host_tools.h"

namespace kyv::derived_md {

namespace {

constexpr const char* kCannotOpen = "pdf: cannot open document (damaged file or not a PDF)";
constexpr const char* kLocked = "pdf: document is password-protected";

std::string page_error(int page) { return fmt::format("pdf: page {} cannot be rendered", page); }

// BGRA rows (both engines' native layout) to packed RGB.
void bgra_to_rgb(const unsigned char* src, int stride, int w, int h, std::vector<unsigned char>& out) {
  out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = src + static_cast<std::ptrdiff_t>(y) * stride;
    unsigned char* dst = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3;
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = row[4 * x + 2];
      dst[3 * x + 1] = row[4 * x + 1];
      dst[3 * x + 2] = row[4 * x];
    }
  }
}

// ---- built-in engine (poppler) --------------------------------------------

class PopplerDocument final : public PdfDocument {
 public:
  explicit PopplerDocument(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}
  int page_count() const override { return doc_->pages(); }
  Result<Bitmap> render(int index, int target_width) override {
    std::unique_ptr<poppler::page> page(doc_->create_page(index));
    if (!page) return fail(page_error(index + 1));
    poppler::rectf box = page->page_rect();
    auto [w, h] = render_size(box.width(), box.height(), target_width);
    if (w <= 0 || h <= 0) return fail(page_error(index + 1));
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    double xres = 72.0 * w / box.width(), yres = 72.0 * h / box.height();
    poppler::image img = renderer.render_page(page.get(), xres, yres, 0, 0, w, h);
    if (!img.is_valid() || img.format() != poppler::image::format_argb32) return fail(page_error(index + 1));
    Bitmap bmp;
    bmp.width = img.width();
    bmp.height = img.height();
    bgra_to_rgb(reinterpret_cast<const unsigned char*>(img.const_data()), img.bytes_per_row(), bmp.width, bmp.height,
                bmp.rgb);
    return bmp;
  }

 private:
  std::unique_ptr<poppler::document> doc_;
};

class PopplerEngine final : public PdfEngine {
 public:
  Result<std::unique_ptr<PdfDocument>> open(const std::filesystem::path& pdf) override {
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
    if (!doc) return fail(kCannotOpen);
    if (doc->is_locked()) return fail(kLocked);
    return std::unique_ptr<PdfDocument>(new PopplerDocument(std::move(doc)));
  }
};

// ---- PDFium bound at run time ---------------------------------------------

struct PdfiumApi {
  void (*init)();
  void* (*load_document)(const char*, const char*);
  unsigned long (*last_error)();
  int (*page_count)(void*);
  void* (*load_page)(void*, int);
  double (*page_width)(void*);
  double (*page_height)(void*);
  void* (*bitmap_create)(int, int, int);
  int (*bitmap_fill)(void*, int, int, int, int, unsigned long);
  void (*render)(void*, void*, int, int, int, int, int, int);
  void* (*bitmap_buffer)(void*);
  int (*bitmap_stride)(void*);
  void (*bitmap_destroy)(void*);
  void (*close_page)(void*);
  void (*close_document)(void*);
};

// Renders through one PDFium binding are serialised: the library is not
// safe for concurrent use.
std::mutex pdfium_mu;

class PdfiumDocument final : public PdfDocument {
 public:
  PdfiumDocument(const PdfiumApi& api, void* doc) : api_(api), doc_(doc) {}
  ~PdfiumDocument() override {
    std::lock_guard lock(pdfium_mu);
    api_.close_document(doc_);
  }
  int page_count() const override {
    std::lock_guard lock(pdfium_mu);
    return api_.page_count(doc_);
  }
  Result<Bitmap> render(int index, int target_width) override {
    std::lock_guard lock(pdfium_mu);
    void* page = api_.load_page(doc_, index);
    if (!page) return fail(page_error(index + 1));
    auto [w, h] = render_size(api_.page_width(page), api_.page_height(page), target_width);
    void* bmp = w > 0 && h > 0 ? api_.bitmap_create(w, h, 0) : nullptr;
    if (!bmp) {
      api_.close_page(page);
      return fail(page_error(index + 1));
    }
    api_.bitmap_fill(bmp, 0, 0, w, h, 0xFFFFFFFF);
    api_.render(bmp, page, 0, 0, w, h, 0, 0);
    Bitmap out;
    out.width = w;
    out.height = h;
    bgra_to_rgb(static_cast<const unsigned char*>(api_.bitmap_buffer(bmp)), api_.bitmap_stride(bmp), w, h, out.rgb);
    api_.bitmap_destroy(bmp);
    api_.close_page(page);
    return out;
  }

 private:
  const PdfiumApi& api_;
  void* doc_;
};

class PdfiumEngine final : public PdfEngine {
 public:
  explicit PdfiumEngine(PdfiumApi api) : api_(api) {}
  Result<std::unique_ptr<PdfDocument>> open(const std::filesystem::path& pdf) override {
    std::lock_guard lock(pdfium_mu);
    void* doc = api_.load_document(pdf.c_str(), nullptr);
    if (!doc) return fail(api_.last_error() == 4 ? kLocked : kCannotOpen);
    return std::unique_ptr<PdfDocument>(new PdfiumDocument(api_, doc));
  }

 private:
  PdfiumApi api_;
};

Result<PdfiumApi> bind(const std::filesystem::path& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    return fail(e ? e : "dlopen failed");
  }
  PdfiumApi api{};
  std::string missing;
  auto sym = [&](auto& slot, const char* name) {
    void* p = ::dlsym(handle, name);
    if (!p && missing.empty()) missing = fmt::format("dlsym {}: symbol not found", name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
  };
  sym(api.init, "FPDF_InitLibrary");
  sym(api.load_document, "FPDF_LoadDocument");
  sym(api.last_error, "FPDF_GetLastError");
  sym(api.page_count, "FPDF_GetPageCount");
  sym(api.load_page, "FPDF_LoadPage");
  sym(api.page_width, "FPDF_GetPageWidth");
  sym(api.page_height, "FPDF_GetPageHeight");
  sym(api.bitmap_create, "FPDFBitmap_Create");
  sym(api.bitmap_fill, "FPDFBitmap_FillRect");
  sym(api.render, "FPDF_RenderPageBitmap");
  sym(api.bitmap_buffer, "FPDFBitmap_GetBuffer");
  sym(api.bitmap_stride, "FPDFBitmap_GetStride");
  sym(api.bitmap_destroy, "FPDFBitmap_Destroy");
  sym(api.close_page, "FPDF_ClosePage");
  sym(api.close_document, "FPDF_CloseDocument");
  if (!missing.empty()) {
    ::dlclose(handle);
    return fail(missing);
  }
  // The library stays loaded for the life of the process.
  return api;
}

// ---- process-wide state ---------------------------------------------------

enum class InitState { NotTried, Loaded, Failed };

std::mutex init_mu;
InitState init_state = InitState::NotTried;  // guarded by init_mu
std::string init_failure;                    // guarded by init_mu
std::mutex strategy_mu;
std::optional<std::filesystem::path> strategy;  // guarded by strategy_mu
std::atomic<bool> loaded_ok{false};
std::mutex binding_mu;
PdfiumHandle binding;  // guarded by binding_mu; the one PDFium binding of the process
std::mutex lang_mu, tessdata_mu;
std::string tess_lang;                        // guarded by lang_mu
std::optional<std::filesystem::path> tessdata;  // guarded by tessdata_mu

PdfiumHandle builtin_engine() {
  static PdfiumHandle engine = std::make_shared<PopplerEngine>();
  return engine;
}

Result<PdfiumHandle> try_init_pdfium_for_current_strategy() {
  std::optional<std::filesystem::path> fixed;
  {
    std::lock_guard lock(strategy_mu);
    fixed = strategy;
  }
  std::lock_guard lock(binding_mu);
  if (binding) return binding;  // a binding already exists: hand it out
  // The automatic strategy is the built-in engine; nothing is searched for in
  // the working directory or on the system's library path.
  if (!fixed) return builtin_engine();
  auto api = bind(*fixed);
  if (!api) return fail(humanize_pdfium_load_error(fmt::format("无法从「{}」加载 Pdfium：{}", fixed->string(), api.error())));
  api->init();
  binding = std::make_shared<PdfiumEngine>(*api);
  return binding;
}

}  // namespace

std::pair<int, int> render_size(double width_pt, double height_pt, int target_width) {
  if (!(width_pt > 0) || !(height_pt > 0) || !std::isfinite(width_pt) || !std::isfinite(height_pt)) return {0, 0};
  double w = target_width;
  double h = std::round(target_width * height_pt / width_pt);
  // A malformed page (1 × 20,000 points) would ask for gigabytes: both sides
  // shrink until the bitmap fits the pixel bound.
  if (w * h > static_cast<double>(kMaxPagePixels)) {
    double scale = std::sqrt(static_cast<double>(kMaxPagePixels) / (w * h));
    w = std::floor(w * scale);
    h = std::floor(h * scale);
  }
  return {std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))};
}

Result<PdfiumHandle> pdfium_singleton() {
  std::unique_lock lock(init_mu);
  if (init_state == InitState::Loaded) {
    lock.unlock();
    return try_init_pdfium_for_current_strategy();
  }
  if (init_state == InitState::Failed) return fail(init_failure);
  auto first = try_init_pdfium_for_current_strategy();
  if (!first) {
    init_state = InitState::Failed;
    init_failure = first.error();
    return fail(init_failure);
  }
  loaded_ok = true;
  init_state = InitState::Loaded;
  lock.unlock();
  return try_init_pdfium_for_current_strategy();
}

namespace {

bool same_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (!a || !b) return !a && !b;
  return a->lexically_normal() == b->lexically_normal();
}

}  // namespace

void pdfium_set_strategy_if_allowed(const std::optional<std::filesystem::path>& library) {
  if (loaded_ok) return;
  std::lock_guard init(init_mu);
  std::lock_guard strat(strategy_mu);
  bool changed = !same_path(strategy, library);
  strategy = library;
  if (changed || init_state == InitState::Failed) {
    if (changed || init_state != InitState::Loaded) init_state = InitState::NotTried;
  }
}

std::string humanize_pdfium_load_error(const std::string& text) {
  std::string lower = utf8::to_ascii_lower(text);
  if (lower.find("different team ids") != std::string::npos ||
      (lower.find("code signature") != std::string::npos && lower.find("not valid for use in process") != std::string::npos)) {
    std::string hint = text.find("resources/pdfium") != std::string::npos
                           ? "内置 Pdfium 库签名异常，请安装最新正式版或联系开发者。"
                           : "常见于从开发版升级到正式版后仍使用旧的一键安装库。";
    return fmt::format(
        "Pdfium 动态库签名与当前应用不一致（{}）应用将尝试使用安装包内置库；若仍失败，请打开「设置 → 插件管理 → 外部工具」清除 Pdfium 路径后重启。技术详情：{}",
        hint, text);
  }
  if (lower.find("symbol not found") != std::string::npos || lower.find("dlsym") != std::string::npos)
    return fmt::format(
        "Pdfium 动态库版本与当前应用不匹配（需要 {}）。请打开「设置 → 插件管理 → 外部工具」执行「更新 Pdfium / 备用下载」，或重启应用以使用安装包内置库。技术详情：{}",
        "chromium/7763", text);
  return text;
}

std::string pdfium_detail() {
  auto r = pdfium_singleton();
  if (r) return "已加载";
  return humanize_pdfium_load_error(r.error());
}

bool tesseract_resolved() {
  host_tools::RegistryLock registry;
  if (registry.poisoned()) return false;
  return registry->resolve_exe("tesseract").has_value();
}

std::optional<std::string> tesseract_version() {
  host_tools::RegistryLock registry;
  if (registry.poisoned()) return std::nullopt;
  return registry->probe_version_for("tesseract");
}

void tess_ocr_runtime_set(const std::optional<std::filesystem::path>& dir, const std::string& lang) {
  {
    std::lock_guard lock(tessdata_mu);
    tessdata = dir;
  }
  std::lock_guard lock(lang_mu);
  tess_lang = lang;
}

std::string tess_ocr_lang_current() {
  std::lock_guard lock(lang_mu);
  std::string v(utf8::trim(tess_lang));
  return v.empty() ? "chi_sim+eng" : v;
}

std::optional<std::filesystem::path> tess_ocr_tessdata_current() {
  std::lock_guard lock(tessdata_mu);
  return tessdata;
}

std::string pdfium_strategy_text() {
  std::lock_guard lock(strategy_mu);
  return strategy ? fmt::format("fixed:{}", strategy->string()) : "sys";
}

// ---- page recognition --------------------------------------------------------

namespace {

struct TempDir {
  std::filesystem::path path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

Result<PdfOcrOutcome> pdf_ocr_to_markdown(const std::filesystem::path& source, PdfOcrMode mode,
                                          const RecognisePage& recognise) {
  KYV_TRY(auto engine, pdfium_singleton());
  KYV_TRY(auto doc, engine->open(source));
  int count = std::max(0, doc->page_count());
  int to_read = std::min(count, kOcrPageCap);
  std::string tmpl = (std::filesystem::temp_directory_path() / "kyv-pdf-ocr-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return fail(os_error_text(errno));
  TempDir dir{buf.data()};
  std::string lang = tess_ocr_lang_current();
  auto data_dir = tess_ocr_tessdata_current();
  platform_ocr::EngineChoice choice = mode == PdfOcrMode::Auto     ? platform_ocr::EngineChoice::Automatic
                                      : mode == PdfOcrMode::System ? platform_ocr::EngineChoice::System
                                                                   : platform_ocr::EngineChoice::Tesseract;
  std::string md = "# PDF OCR 预览\n\n";
  std::string label = "macos_vision";
  bool any_text = false;
  for (int i = 0; i < to_read; ++i) {
    KYV_TRY(auto bitmap, doc->render(i, kOcrTargetWidth));
    std::filesystem::path png = dir.path / fmt::format("p{}.png", i);
    if (!stbi_write_png(png.c_str(), bitmap.width, bitmap.height, 3, bitmap.rgb.data(), bitmap.width * 3))
      return fail(fmt::format("PNG 编码失败：{}", png.filename().string()));
    bitmap.rgb = {};
    KYV_TRY(auto page, recognise(png, lang, data_dir, choice));
    label = page.engine == "tesseract" ? "pdfium_tesseract" : page.engine;
    any_text = any_text || !utf8::trim(page.text).empty();
    md += fmt::format("## 第 {} 页\n\n{}\n\n", i + 1, page.text);
  }
  // A blank page (the back of a scanned sheet) keeps an empty section; a run
  // in which no page yielded text fails as the chosen engine words it.
  if (to_read > 0 && !any_text) {
    if (choice == platform_ocr::EngineChoice::System) return fail("系统 OCR 未识别到文字");
    if (choice == platform_ocr::EngineChoice::Tesseract) return fail("Tesseract 未识别到文字或不可用");
  }
  if (count > to_read) md += fmt::format("\n> 仅 OCR 前 {} 页，共 {} 页。\n", to_read, count);
  std::string final_label = label == "macos_vision" || label == "windows_media_ocr"
                                ? label
                                : fmt::format("pdfium+tesseract+{}", tesseract_version().value_or("?"));
  return PdfOcrOutcome{std::string(utf8::trim(md)), final_label};
}

void install_pdf_engines() {
  PdfEngines e;
  e.pdfium_singleton = []() -> Result<void> {
    KYV_TRY_VOID(pdfium_singleton());
    return {};
  };
  e.tesseract_resolved = [] { return tesseract_resolved(); };
  e.pdf_ocr_to_markdown = [](const std::filesystem::path& pdf, PdfOcrMode mode) { return pdf_ocr_to_markdown(pdf, mode); };
  e.tesseract_version = [] { return tesseract_version(); };
  e.pdfium_strategy_text = [] { return pdfium_strategy_text(); };
  e.tess_ocr_lang_current = [] { return tess_ocr_lang_current(); };
  set_pdf_engines(std::move(e));
}

}  // namespace kyv::derived_md
