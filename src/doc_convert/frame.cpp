// The conversion frame: route by extension, then one paragraph normalisation.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/files.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "doc_convert/doc_convert.h"
#include "doc_convert/reader.h"

namespace kyv::doc_convert {

namespace {

constexpr std::array<std::string_view, 4> kTextExts = {"md", "txt", "text", "markdown"};
constexpr std::array<std::string_view, 2> kHtmlExts = {"htm", "html"};
constexpr std::array<std::string_view, 21> kOfficeExts = {"doc",  "ppt",  "pps",  "pot",  "xls",  "odt",  "ods",
                                                          "odp",  "rtf",  "csv",  "pdf",  "docx", "docm", "pptx",
                                                          "pptm", "ppsx", "ppsm", "xlsx", "xlsm", "xlsb", "epub"};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view ext) {
  for (auto e : set)
    if (e == ext) return true;
  return false;
}

uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Result<ConvertOutcome> office_route(std::string_view ext, std::string_view content) {
  using namespace reader;
  auto hint = recognize(content);
  if (!hint) hint = format_of_extension(ext);
  // The office set and the format table hold the same extensions.
  if (!hint) return fail(fmt::format("officetext: unknown format .{}", ext));
  // One pass gives both the Markdown and the assets: the reader is
  // deterministic, so a second parse would give the same list.
  auto doc = read(content, *hint);
  if (!doc) return fail(fmt::format("officetext: {}", doc.error()));
  ConvertOutcome out;
  out.engine = "officetext";
  out.source_format = std::string(format_name(*hint));
  out.markdown = normalize_paragraphs(doc->markdown);
  out.assets = std::move(doc->assets);
  out.asset_count = out.assets.size();
  return out;
}

}  // namespace

bool is_text_extension(std::string_view ext) { return member(kTextExts, ext); }
bool is_html_extension(std::string_view ext) { return member(kHtmlExts, ext); }
bool is_officetext_extension(std::string_view ext) { return member(kOfficeExts, ext); }

std::string extension_of(std::string_view name) {
  std::string_view n = utf8::trim(name);
  if (auto slash = n.find_last_of("/\\"); slash != std::string_view::npos) n = n.substr(slash + 1);
  auto dot = n.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == n.size()) return {};
  return utf8::to_ascii_lower(n.substr(dot + 1));
}

Result<void> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto d = utf8::decode_one(bytes.substr(i));
    if (d.valid) {
      i += d.len;
      continue;
    }
    // A valid lead whose sequence runs into the end of the input is incomplete.
    if (c >= 0xC2 && c <= 0xF4 && i + d.len == bytes.size())
      return fail(fmt::format("incomplete utf-8 byte sequence from index {}", i));
    return fail(fmt::format("invalid utf-8 sequence of {} bytes from index {}", d.len, i));
  }
  return ok();
}

std::string extract_cap_text(uint64_t size) {
  return fmt::format("文件超过提取上限（{} MB），当前约 {} MB", 120, (size + 1048575) / 1048576);
}

std::string normalize_paragraphs(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  std::string out;
  out.reserve(unified.size());
  std::size_t blanks = 0;
  std::string_view rest(unified);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = utf8::trim_end(line);
    if (!line.empty()) {
      out.append(line);
      out.push_back('\n');
      blanks = 0;
    } else if (++blanks == 1) {
      out.push_back('\n');
    }
  }
  return std::string(utf8::trim(out));
}

bool meaningful_text(std::string_view text, std::size_t minimum) {
  std::size_t count = 0;
  if (minimum == 0) return true;
  for (char32_t c : utf8::chars(text)) {
    if (!utf8::is_whitespace(c) && ++count >= minimum) return true;
  }
  return false;
}

Result<ConvertOutcome> convert_bytes(std::string_view name, std::string_view content) {
  auto start = std::chrono::steady_clock::now();
  if (content.empty()) return fail("文件内容为空");
  std::string ext = extension_of(name);
  if (ext.empty()) return fail("无法识别文件类型，请保留扩展名");
  ConvertOutcome out;
  if (is_text_extension(ext)) {
    KYV_TRY_VOID(check_utf8(content));
    out.markdown = normalize_paragraphs(content);
    out.engine = "text";
    out.source_format = ext;
  } else if (is_html_extension(ext)) {
    KYV_TRY_VOID(check_utf8(content));
    KYV_TRY(out.markdown, html_bytes_to_markdown(content));
    out.engine = "html_h2m";
    out.source_format = "html";
  } else if (is_officetext_extension(ext)) {
    KYV_TRY(out, office_route(ext, content));
  } else {
    return fail(fmt::format("不支持的文件类型：.{}（支持 officetext 格式与 html/文本）", ext));
  }
  out.elapsed_ms = elapsed_since(start);
  return out;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Opened without waiting: a pipe or device named by a caller would
  // otherwise block a thread for good. Only plain files are read.
  using Outcome = files::RegularFileRead::Outcome;
  auto r = files::read_regular_file(path);
  switch (r.outcome) {
    case Outcome::Read:
      return std::move(r.bytes);
    case Outcome::NotRegular:
      return fail(os_error_text(r.is_directory ? EISDIR : EINVAL));
    case Outcome::OpenFailed:
    case Outcome::StatFailed:
    case Outcome::ReadFailed:
    case Outcome::TooLarge:  // no limit here
      break;
  }
  return fail(os_error_text(r.error));
}

Result<ConvertOutcome> convert_path(const std::filesystem::path& path) {
  // Reading whole files is bounded: one huge file in the library would
  // otherwise exhaust memory on the index writer's path.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kExtractCapBytes) return fail(extract_cap_text(size));
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(fmt::format("读取失败: {}", bytes.error()));
  std::string name = path.filename().string();
  if (name.empty() || !utf8::is_valid(name)) name = "document.bin";
  return convert_bytes(name, *bytes);
}

}  // namespace kyv::doc_convert
