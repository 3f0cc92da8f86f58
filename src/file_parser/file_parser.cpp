#include "file_parser/file_parser.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include "core/os_error.h"
#include "core/utf8.h"
#include "doc_convert/doc_convert.h"
#include "doc_store/hooks.h"

namespace kyv::file_parser {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCap = doc_convert::kExtractCapBytes;

uint64_t size_mb(uint64_t size) { return (size + 1048575) / 1048576; }

enum class FileClass { Text, Converted, Other };

// Unicode-lower-cased extension of the file name ("" without one).
std::string extension(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return {};
  return utf8::to_lower(ext);
}

FileClass classify(std::string_view ext) {
  if (doc_convert::is_text_extension(ext)) return FileClass::Text;
  if (doc_convert::is_html_extension(ext) || doc_convert::is_officetext_extension(ext)) return FileClass::Converted;
  return FileClass::Other;
}

std::string conversion_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !utf8::is_valid(name)) return "document.bin";
  return name;
}

Result<uint64_t> stat_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

Result<std::string> extract_text_from_path(const fs::path& path) {
  KYV_TRY(auto size, stat_size(path));
  if (size > kCap) return fail(doc_convert::extract_cap_text(size));
  KYV_TRY(auto bytes, doc_convert::read_whole_file(path));
  std::string ext = extension(path);
  switch (classify(ext)) {
    case FileClass::Text:
      KYV_TRY_VOID(doc_convert::check_utf8(bytes));
      return strip_for_indexing(bytes);
    case FileClass::Converted: {
      KYV_TRY(auto outcome, doc_convert::convert_bytes(conversion_name(path), bytes));
      return strip_for_indexing(outcome.markdown);
    }
    case FileClass::Other: break;
  }
  return fail(fmt::format("不支持的文件类型: {}", ext));
}

Result<MarkdownWithNote> extract_markdown_from_path(const fs::path& path) {
  std::string ext = extension(path);
  KYV_TRY(auto size, stat_size(path));
  if (size > kCap) return fail(fmt::format("文件超过预览上限（{} MB），当前约 {} MB", 120, size_mb(size)));
  FileClass cls = classify(ext);
  if (cls == FileClass::Other) return fail(fmt::format("不支持的文件类型: {}", ext));
  KYV_TRY(auto bytes, doc_convert::read_whole_file(path));
  if (cls == FileClass::Text) {
    KYV_TRY_VOID(doc_convert::check_utf8(bytes));
    return MarkdownWithNote(std::move(bytes), std::nullopt);
  }
  auto outcome = doc_convert::convert_bytes(conversion_name(path), bytes);
  if (!outcome) {
    if (ext != "pdf") return fail(outcome.error());
    return MarkdownWithNote(
        fmt::format("# PDF 预览不可用\n\n{}\n\n请确认文件未损坏，或尝试导出为其他格式后再放入库内。", outcome.error()),
        fmt::format("PDF 文本提取失败：{}", outcome.error()));
  }
  if (ext == "pdf" && utf8::trim(outcome->markdown).empty()) {
    return MarkdownWithNote(
        "# PDF 预览\n\n未能从该 PDF 提取到可见文本。若为扫描版 PDF，请先 OCR；若已加密，请先解密后重试。",
        "未能从该 PDF 提取到可见文本。若为扫描版 PDF，请走派生管线 OCR。");
  }
  return MarkdownWithNote(std::move(outcome->markdown), note_for_engine(outcome->engine, ext));
}

std::optional<std::string> note_for_engine(std::string_view engine, std::string_view ext) {
  if (engine == "text") return std::nullopt;
  if (engine == "html_h2m") return std::string("已用 html_h2m 转换 HTML。");
  if (engine == "officetext") return fmt::format("已用 officetext 转换（.{}）。", ext);
  return fmt::format("已用 {} 转换。", engine);
}

std::string strip_for_indexing(std::string_view markdown) {
  static const RE2 kInlineImage(fmt::format(
      R"re(!\[[^\]]*\]\(data:image/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+/=]+(?:[{}]+"[^"]*")?\))re", doc_convert::kWhiteSpaceClass));
  static const RE2 kRemoteImage(R"re(!\[[^\]]*\]\(https?://[^\)]*\))re");
  static const RE2 kComment(R"re((?s)<!--.*?-->)re");
  std::string out(markdown);
  RE2::GlobalReplace(&out, kInlineImage, "[图片]");
  RE2::GlobalReplace(&out, kRemoteImage, "[图片]");
  RE2::GlobalReplace(&out, kComment, "");
  return out;
}

void install_doc_store_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& h) {
    h.extract_markdown_from_document = [](const fs::path& full) { return extract_markdown_from_path(full); };
    h.strip_for_indexing = [](std::string_view text) { return strip_for_indexing(text); };
    h.extract_text_from_path = [](const fs::path& full) { return extract_text_from_path(full); };
  });
}

}  // namespace kyv::file_parser
