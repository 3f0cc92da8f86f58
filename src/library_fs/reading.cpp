#include "library_fs/reading.h"

#include <cerrno>
#include <cstdint>
#include <fstream>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/utf8.h"
#include "doc_store/paths.h"
#include "file_parser/file_parser.h"
#include "library_fs/detail.h"
#include "library_fs/paths.h"
#include "markdown_section_images/markdown_section_images.h"
#include "plan_markdown/plan_markdown.h"

namespace kyv::agent::library_fs {

namespace {

using namespace detail;

constexpr std::uint64_t kPlainFileMaxBytes = 125829120;  // the converter's preview cap, 120 MB
constexpr std::size_t kBlockBytes = 1 << 16;
constexpr std::string_view kEntityShortText = "实体文件不在知识库目录，不能用 Fr 读取。请改用 Es。";

enum class Kind { Plain, Converted, Unreadable };

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  if (!utf8::is_valid(ext)) return {};
  return utf8::to_ascii_lower(ext);
}

Kind kind_of(std::string_view ext) {
  for (std::string_view plain : {"md", "markdown", "txt", "text"})
    if (ext == plain) return Kind::Plain;
  for (std::string_view converted : {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx"})
    if (ext == converted) return Kind::Converted;
  return Kind::Unreadable;
}

// What is left of an entity-card path once leading "/" and "./" are gone,
// when the path names one.
std::optional<std::string> entity_file_rest(std::string_view path) {
  std::string_view rest = strip_dot_slash_pairs(strip_leading_slashes(path));
  if ((rest.starts_with("entities/") || rest.starts_with("memory/entities/")) && path.ends_with(".json"))
    return std::string(rest);
  return std::nullopt;
}

std::string entity_hint(const std::string& rest) {
  std::string stem = fs::path(rest).stem().native();
  if (stem.empty()) stem = rest;
  return fmt::format(
      "实体文件不在知识库目录，不能用 Fr 读取。请改用 entity_search 工具搜索实体（如 query=\"{}\"），获取 entity_id 后通过 "
      "entity_update 写入。",
      stem);
}

// Characters [keep_from, keep_from + keep_count) of a UTF-8 file and the
// number of all its characters, read in blocks.
struct PlainScan {
  std::size_t total_chars = 0;
  std::string kept;
};

std::size_t incomplete_tail(std::string_view bytes) {
  // A lead byte within the last three bytes whose sequence runs past the end.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

Result<PlainScan> scan_plain(const fs::path& file, std::size_t keep_from, std::size_t keep_count) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return fail(fmt::format("读取文件失败: {}", os_error_text(ec)));
  if (size > kPlainFileMaxBytes)
    return fail(fmt::format("文件超过预览上限（120 MB），当前约 {} MB", (size + (1 << 20) - 1) >> 20));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("读取文件失败: {}", os_error_text(errno)));
  PlainScan scan;
  // Room for what is kept (at most four bytes a character), never more than the file.
  const std::uint64_t keep_bytes = keep_count > SIZE_MAX / 4 ? SIZE_MAX : keep_count * 4;
  scan.kept.reserve(static_cast<std::size_t>(std::min(size, keep_bytes)));
  std::string buffer;
  std::string block(kBlockBytes, '\0');
  const std::size_t keep_to = keep_count > SIZE_MAX - keep_from ? SIZE_MAX : keep_from + keep_count;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 && in.bad()) return fail(fmt::format("读取文件失败: {}", os_error_text(errno)));
    buffer.append(block.data(), got);
    const bool at_end = got < block.size();
    const std::size_t tail = at_end ? 0 : incomplete_tail(buffer);
    const std::string_view complete(buffer.data(), buffer.size() - tail);
    if (!utf8::is_valid(complete)) return fail("读取文件失败: stream did not contain valid UTF-8");
    const std::size_t before = scan.total_chars;
    const std::size_t here = utf8::char_count(complete);
    scan.total_chars += here;
    // The part of the wanted characters that lies in this block.
    const std::size_t from = std::max(keep_from, before);
    const std::size_t to = std::min(keep_to, scan.total_chars);
    if (from < to) {
      const std::size_t begin = from == before ? 0 : utf8::byte_offset(complete, from - before);
      const std::size_t end = to == scan.total_chars ? complete.size() : utf8::byte_offset(complete, to - before);
      scan.kept.append(complete.substr(begin, end - begin));
    }
    buffer.erase(0, complete.size());
    if (at_end) break;
  }
  return scan;
}

// The resolved path of a readable file; the directory and missing-file texts
// differ between the paged and the whole-text readers.
Result<fs::path> resolve_for_reading(const doc_store::AppHandle& app, std::string_view path,
                                     const std::optional<std::string>& session_id, bool paged) {
  KYV_TRY(fs::path resolved, agent_fs_resolve_read_path(app, path, session_id));
  const std::string_view shown = utf8::trim(path);
  std::error_code ec;
  const fs::file_status status = fs::status(resolved, ec);
  if (ec || !fs::exists(status)) {
    if (!paged) return fail(fmt::format("文件不存在: {}", shown));
    const fs::path parent = resolved.parent_path();
    const std::string hint =
        !parent.empty() && resolved.has_relative_path() && is_dir(parent)
            ? fmt::format("若「{}」为目录名，请改用 Fl 列目录。",
                          utf8::is_valid(resolved.filename().native()) ? resolved.filename().native() : "")
            : std::string("请检查路径拼写与首尾空格；vault 文件可用 vault/... 或本会话 outbox 内文件名。");
    return fail(fmt::format("文件不存在: {}。{}", shown, hint));
  }
  if (fs::is_directory(status))
    return fail(paged ? fmt::format("路径是目录而非文件，请用 Fl 列目录: {}", shown)
                      : fmt::format("路径是目录而非文件，请用 Fl: {}", shown));
  if (kind_of(lower_extension(resolved)) == Kind::Unreadable)
    return fail(fmt::format("不支持读取此类型的文件: .{}", lower_extension(resolved)));
  return resolved;
}

Result<std::string> converted_markdown(const fs::path& file) {
  KYV_TRY(auto markdown, file_parser::extract_markdown_from_path(file));
  return std::move(markdown.first);
}

std::string with_footer(std::string_view page, std::size_t total, std::size_t start, std::size_t end) {
  const std::string stripped = file_parser::strip_for_indexing(page);
  if (end < total)
    return fmt::format("{}\n\n---\n（文件共 {} 字，已读取第 {}–{} 字。续读：再次 Fr 同一 p，off={}。）", stripped, total,
                       start + 1, end, end);
  if (start == 0) return stripped;
  return fmt::format("{}\n\n---\n（文件共 {} 字，已读至末尾。）", stripped, total);
}

// A JSON string as the compact dump writes it (non-ASCII kept, control
// characters escaped); text that is not UTF-8 goes through the dump for its
// replacement characters.
void append_json_string(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    out += SortedJson(std::string(text)).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
    return;
  }
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

}  // namespace

Result<std::string> agent_fs_read(const doc_store::AppHandle& app, std::string_view path, std::uint64_t offset,
                                  const std::optional<std::string>& session_id) {
  if (auto rest = entity_file_rest(path)) return fail(entity_hint(*rest));
  KYV_TRY(fs::path file, resolve_for_reading(app, path, session_id, true));
  const std::size_t wanted = offset > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(offset);
  if (kind_of(lower_extension(file)) == Kind::Plain) {
    KYV_TRY(PlainScan scan, scan_plain(file, wanted, kReadPageChars));
    const std::size_t start = std::min(wanted, scan.total_chars);
    const std::size_t end = std::min(scan.total_chars, start + utf8::char_count(scan.kept));
    return with_footer(scan.kept, scan.total_chars, start, end);
  }
  KYV_TRY(std::string text, converted_markdown(file));
  const std::size_t total = utf8::char_count(text);
  const std::size_t start = std::min(wanted, total);
  const std::size_t end = std::min(total, start + kReadPageChars);
  const std::size_t begin_byte = utf8::byte_offset(text, start);
  const std::size_t end_byte = utf8::byte_offset(text, end);
  return with_footer(std::string_view(text).substr(begin_byte, end_byte - begin_byte), total, start, end);
}

Result<std::string> load_library_file_full_text(const doc_store::AppHandle& app, std::string_view path,
                                                const std::optional<std::string>& session_id) {
  if (entity_file_rest(path)) return fail(std::string(kEntityShortText));
  KYV_TRY(fs::path file, resolve_for_reading(app, path, session_id, false));
  std::string text;
  std::size_t total = 0;
  if (kind_of(lower_extension(file)) == Kind::Plain) {
    KYV_TRY(PlainScan scan, scan_plain(file, 0, kFullTextMaxChars));
    total = scan.total_chars;
    text = std::move(scan.kept);
  } else {
    KYV_TRY(text, converted_markdown(file));
    total = utf8::char_count(text);
  }
  if (total > kFullTextMaxChars)
    return fail(fmt::format(
        "文件过长（{} 字），超过 outline/section 解析上限 {} 字；请先用 action=read 分段阅读或拆分文件。", total,
        kFullTextMaxChars));
  return text;
}

Result<std::string> agent_fs_read_outline(const doc_store::AppHandle& app, std::string_view path,
                                          const std::optional<std::string>& session_id) {
  KYV_TRY(std::string text, load_library_file_full_text(app, path, session_id));
  const auto headings = plan_markdown::parse_md_headings_for_outline(text);
  if (headings.empty()) return std::string("（无 # ～ ###### 标题结构）");
  // Written by hand: a tree of 2,000 small objects costs more than the parse.
  std::string out = R"({"action":"outline","headings":[)";
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const auto& h = headings[i];
    fmt::format_to(std::back_inserter(out), R"({}{{"level":{},"offset":{},"title":)", i == 0 ? "" : ",", h.level,
                   h.line_start);
    append_json_string(out, h.title);
    out += '}';
  }
  out += R"(],"path":)";
  append_json_string(out, utf8::trim(path));
  out += '}';
  return out;
}

Result<std::string> agent_fs_read_section(const doc_store::AppHandle& app, std::string_view path,
                                          std::string_view heading, std::optional<std::size_t> section_index,
                                          const std::optional<std::string>& session_id) {
  KYV_TRY(std::string text, load_library_file_full_text(app, path, session_id));
  const std::size_t limit = static_cast<std::size_t>(get_step_section_max_chars(app));
  const auto outline = plan_markdown::parse_md_headings_for_outline(text);
  auto section = plan_markdown::get_section_by_heading(text, outline, heading, section_index.has_value(),
                                                       section_index.value_or(0), limit);
  if (auto* found = std::get_if<plan_markdown::SectionFound>(&section))
    return file_parser::strip_for_indexing(markdown_section_images::replace_markdown_images_with_placeholders(
        outline, found->body, heading, section_index));
  if (auto* ambiguous = std::get_if<plan_markdown::SectionAmbiguous>(&section))
    return fmt::format("（多个同名标题，请传 section_index 指定序号，0-based）\n{}", fmt::join(ambiguous->lines, "\n"));
  return std::string("（未找到匹配标题）");
}

Result<std::string> agent_fs_read_image(const doc_store::AppHandle& app, std::string_view path,
                                        std::string_view image_ref, std::optional<std::size_t> section_index,
                                        const std::optional<std::string>& session_id) {
  KYV_TRY(std::string text, load_library_file_full_text(app, path, session_id));
  KYV_TRY(std::string target, markdown_section_images::resolve_image_target_by_ref(text, image_ref, section_index));
  const SortedJson image{
      {"action", "image"}, {"image_ref", utf8::trim(image_ref)}, {"path", utf8::trim(path)}, {"target", target}};
  return image.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace kyv::agent::library_fs
