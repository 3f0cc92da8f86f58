// Converter selection: the automatic rule by file class, requested
// converters, the PDF pipeline with its page-recognition fallback.
#include <fmt/format.h>

#include <mutex>

#include "core/utf8.h"
#include "derived_md/derived_md.h"
#include "derived_md/engines.h"
#include "doc_convert/doc_convert.h"
#include "officetext_derived/officetext_derived.h"

namespace kyv::derived_md {

namespace {

enum class FileClass { Pdf, Html, Office, Media, Other };

FileClass classify(std::string_view rel, const std::string& ext) {
  if (ext == "pdf") return FileClass::Pdf;
  if (ext == "htm" || ext == "html") return FileClass::Html;
  if (doc_convert::is_officetext_extension(ext)) return FileClass::Office;
  if (rel_needs_placeholder_media(rel)) return FileClass::Media;
  return FileClass::Other;
}

std::mutex engines_mu;
PdfEngines& installed() {
  static PdfEngines e;  // guarded by engines_mu
  return e;
}

Conversion placeholder(std::string_view rel) {
  return Conversion{
      fmt::format("# 音视频转写占位\n\n源文件：`{}`\n\n后续将通过 ffmpeg 与语音识别生成正文；当前仅占位。\n", rel),
      "pending_stt", "none", std::string("音视频转写尚未接入（ffmpeg + STT）。")};
}

std::string ocr_kind(std::string_view label) {
  if (label.starts_with("macos_vision")) return "macos_vision";
  if (label.starts_with("windows_media_ocr")) return "windows_media_ocr";
  return "pdfium_tesseract";
}

Result<Conversion> pdf_pipeline(const fs::path& source, const fs::path& derived_md, std::string_view derived_rel) {
  PdfEngines e = engines();
  std::string note;
  auto r = run_officetext_derived(source, derived_md, derived_rel);
  if (!r) {
    note = fmt::format("officetext 转换失败：{}", r.error());
  } else if (doc_convert::meaningful_text(r->markdown, 200)) {
    return r;
  } else {
    note = "officetext 输出文本过少，可能为扫描版。";
  }
  bool engine = e.pdfium_singleton && e.pdfium_singleton().has_value();
  if (engine && e.pdf_ocr_to_markdown) {
    auto o = e.pdf_ocr_to_markdown(source, PdfOcrMode::Auto);
    if (o) {
      clear_derived_media_dirs(derived_md);
      std::error_code ec;
      fs::remove(derived_md, ec);
      return Conversion{std::move(o->markdown), ocr_kind(o->engine_label), o->engine_label,
                        fmt::format("{} 已用逐页 OCR。", note)};
    }
    note = fmt::format("{}OCR 失败：{}", fmt::format("{} ", note), o.error());
  }
  if (r && !utf8::trim(r->markdown).empty()) {
    r->note = note;
    return r;
  }
  return fail(note);
}

Result<Conversion> requested_pdf(const fs::path& source, const fs::path& derived_md, std::string_view derived_rel,
                                 const std::string& id) {
  PdfEngines e = engines();
  if (id == "officetext") return run_officetext_derived(source, derived_md, derived_rel);
  if (id == "pdfium_tesseract" || id == "tesseract") {
    bool resolved = e.tesseract_resolved && e.tesseract_resolved();
    if (!resolved || !e.pdfium_singleton || !e.pdfium_singleton() || !e.pdf_ocr_to_markdown)
      return fail("Tesseract OCR 或 Pdfium 不可用");
    KYV_TRY(auto o, e.pdf_ocr_to_markdown(source, PdfOcrMode::Tesseract));
    return Conversion{std::move(o.markdown), "pdfium_tesseract", o.engine_label,
                      std::string("已用 Tesseract OCR 重新转换。")};
  }
  if (id == "macos_vision" || id == "windows_media_ocr") {
    if (!e.pdf_ocr_to_markdown) return fail("系统 OCR 失败：PDF page recognition is not available in this build");
    KYV_TRY(auto o, e.pdf_ocr_to_markdown(source, PdfOcrMode::System));
    return Conversion{std::move(o.markdown), "macos_vision", o.engine_label, std::string("已用系统 OCR 重新转换。")};
  }
  return fail(fmt::format("不支持的 PDF 转换器：{}", id));
}

}  // namespace

PdfEngines engines() {
  std::lock_guard lock(engines_mu);
  return installed();
}

void set_pdf_engines(PdfEngines e) {
  std::lock_guard lock(engines_mu);
  installed() = std::move(e);
}

Result<Conversion> run_officetext_derived(const fs::path& source, const fs::path& derived_md,
                                          std::string_view derived_rel) {
  clear_derived_media_dirs(derived_md);
  KYV_TRY(auto r, officetext_derived::convert_to_derived_markdown(source, derived_md, derived_rel));
  std::string note = r.asset_count > 0
                         ? fmt::format("{} 已转换（{}，{} 个嵌入资源；正文内嵌图以末尾资源区呈现）。", r.engine,
                                       r.source_format, r.asset_count)
                         : fmt::format("{} 已转换（{}）。", r.engine, r.source_format);
  return Conversion{std::move(r.markdown), r.engine, r.source_format, std::move(note)};
}

Result<Conversion> convert_by_extension(const fs::path& source, std::string_view rel, const fs::path& derived_md,
                                        std::string_view derived_rel, const std::optional<std::string>& converter) {
  std::string ext = derived_extension_of(rel);
  FileClass cls = classify(rel, ext);
  std::string id = converter ? std::string(utf8::trim(*converter)) : std::string();
  bool automatic = id.empty() || (utf8::char_count(id) == 4 && utf8::eq_ignore_ascii_case(id, "auto"));
  if (automatic) {
    switch (cls) {
      case FileClass::Pdf: return pdf_pipeline(source, derived_md, derived_rel);
      case FileClass::Html:
      case FileClass::Office: return run_officetext_derived(source, derived_md, derived_rel);
      case FileClass::Media: return placeholder(rel);
      case FileClass::Other: return fail(fmt::format("不支持的派生类型: {}", ext));
    }
  }
  switch (cls) {
    case FileClass::Pdf: return requested_pdf(source, derived_md, derived_rel, id);
    case FileClass::Html:
      if (id == "html_h2m") return run_officetext_derived(source, derived_md, derived_rel);
      return fail(fmt::format("不支持的 HTML 转换器：{}", id));
    case FileClass::Office:
      if (id == "officetext") return run_officetext_derived(source, derived_md, derived_rel);
      return fail(fmt::format("不支持的转换器：{}（.{}）", id, ext));
    case FileClass::Media:
    case FileClass::Other:
      if (rel_needs_placeholder_media(rel) && id == "pending_stt") return placeholder(rel);
      return fail(fmt::format("不支持的转换器 {}（{}）", id, ext));
  }
  return fail("unreachable");
}

std::string converter_kind_label(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"officetext", "officetext"},       {"html_h2m", "html_h2m"},
      {"pdfium_tesseract", "Tesseract OCR"}, {"macos_vision", "macOS Vision"},
      {"windows_media_ocr", "Windows OCR"}, {"pending_stt", "音视频占位"},
      {"pandoc", "Pandoc"},               {"inproc_pptx", "内置 PPTX"},
      {"inproc_xlsx", "Tabvora 表格"},    {"inproc_html2md", "内置 HTML"},
      {"inproc_docx_lite", "内置 DOCX 文本"}, {"inproc_pdf_extract", "内置 PDF 文本"},
  };
  for (auto [k, label] : kLabels)
    if (k == kind) return std::string(label);
  return std::string(kind);
}

std::vector<DerivedConverterOption> list_derived_converter_options(std::string_view rel) {
  std::string ext = derived_extension_of(rel);
  switch (classify(rel, ext)) {
    case FileClass::Pdf: {
      std::vector<DerivedConverterOption> out = {
          {"auto", "自动（推荐）", true}, {"officetext", "officetext", false}, {"macos_vision", "macOS Vision（系统）", false}};
      PdfEngines e = engines();
      if (e.tesseract_resolved && e.tesseract_resolved()) out.push_back({"pdfium_tesseract", "Tesseract OCR", false});
      return out;
    }
    case FileClass::Html: return {{"auto", "自动", false}, {"html_h2m", "html_h2m", true}};
    case FileClass::Office: return {{"auto", "自动", false}, {"officetext", "officetext", true}};
    case FileClass::Media: return {{"pending_stt", "音视频占位", true}};
    case FileClass::Other: break;
  }
  return {{"auto", "自动", true}};
}

Json converter_options_json(const std::vector<DerivedConverterOption>& options) {
  Json out = Json::array();
  for (const auto& o : options) {
    Json item = Json::object();
    item["id"] = o.id;
    item["label"] = o.label;
    item["recommended"] = o.recommended;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kyv::derived_md
