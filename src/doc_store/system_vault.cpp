#include "doc_store/system_vault.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "doc_store/paths.h"
#include "doc_store/text_util.h"

namespace kyv::system_vault {

using namespace kyv::doc_store::detail;

namespace {

Result<fs::path> ensure_dir(const fs::path& dir, const char* message_template) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && !fs::is_directory(dir)) {
    return fail(fmt::format(fmt::runtime(message_template), os_error_text(ec), lossy(dir)));
  }
  return dir;
}

bool is_file(const fs::path& p) { return files::is_regular_file_quietly(p); }
bool is_dir(const fs::path& p) { return files::is_directory_quietly(p); }

std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

std::string_view strip_dot_slash_pairs(std::string_view s) {
  while (s.size() >= 2 && s[0] == '.' && s[1] == '/') s.remove_prefix(2);
  return s;
}

std::string thread_folder(std::string_view key) {
  auto name = sanitize_filename_component(key);
  return name.empty() ? "_unknown" : name;
}

// The path relative to root as '/'-separated text, or nothing when outside.
std::optional<std::string> rel_text(const fs::path& abs, const fs::path& root) {
  if (!path_is_under(abs, root)) return std::nullopt;
  std::string out;
  auto ai = abs.begin();
  for (const auto& c : root)
    if (!c.empty()) ++ai;
  for (; ai != abs.end(); ++ai) {
    if (ai->empty()) continue;
    if (!out.empty()) out += '/';
    out += ai->native();
  }
  return slashes(lossy(out));
}

}  // namespace

// ---- roots and folders ------------------------------------------------------

Result<fs::path> vault_root(const AppHandle& app) {
  KYV_TRY(auto dir, doc_store::resolve_app_data_dir(app));
  return ensure_dir(dir / "vault", "创建系统空间失败：{}（路径 {}）");
}

Result<fs::path> system_library_root(const AppHandle& app) {
  KYV_TRY(auto dir, doc_store::resolve_app_data_dir(app));
  return ensure_dir(dir / "system-library", "创建系统库失败：{}（路径 {}）");
}

Result<void> ensure_system_library_layout(const AppHandle& app) {
  KYV_TRY(auto root, system_library_root(app));
  for (const char* sub : {"KYV/image-store/files", "KYV/downloads/images", "AIGC/writes"}) {
    KYV_TRY_VOID(ensure_dir(root / sub, "创建系统库子目录失败：{}（{}）"));
  }
  return ok();
}

Result<fs::path> system_library_aigc_writes_dir(const AppHandle& app) {
  KYV_TRY_VOID(ensure_system_library_layout(app));
  KYV_TRY(auto root, system_library_root(app));
  return ensure_dir(root / "AIGC" / "writes", "创建 AIGC 写入目录失败：{}（路径 {}）");
}

Result<fs::path> vault_ai_writes_dir(const AppHandle& app, const std::optional<std::string>& session_id) {
  KYV_TRY(auto root, vault_root(app));
  std::string folder;
  if (session_id) folder = sanitize_filename_component(utf8::trim(*session_id));
  if (folder.empty()) folder = "_shared";
  return ensure_dir(root / "ai-writes" / folder, "创建 AI 写入目录失败：{}（路径 {}）");
}

Result<fs::path> vault_chat_thread_dir_path(const AppHandle& app, std::string_view thread_key) {
  KYV_TRY(auto root, vault_root(app));
  return root / "chats" / thread_folder(thread_key);
}

Result<fs::path> vault_chat_inbox_dir_path(const AppHandle& app, std::string_view thread_key) {
  KYV_TRY(auto dir, vault_chat_thread_dir_path(app, thread_key));
  return dir / "inbox";
}

Result<fs::path> vault_chat_outbox_dir_path(const AppHandle& app, std::string_view thread_key) {
  KYV_TRY(auto dir, vault_chat_thread_dir_path(app, thread_key));
  return dir / "outbox";
}

Result<fs::path> vault_chat_inbox_dir(const AppHandle& app, std::string_view thread_key) {
  KYV_TRY(auto dir, vault_chat_inbox_dir_path(app, thread_key));
  return ensure_dir(dir, "创建会话入站目录失败：{}（路径 {}）");
}

Result<fs::path> ensure_vault_chat_outbox_dir(const AppHandle& app, std::string_view thread_key) {
  KYV_TRY(auto dir, vault_chat_outbox_dir_path(app, thread_key));
  return ensure_dir(dir, "创建会话发件目录失败：{}（路径 {}）");
}

// ---- conversions ------------------------------------------------------------

Result<std::string> vault_rel_path(const AppHandle& app, const fs::path& abs) {
  KYV_TRY(auto root, vault_root(app));
  auto rel = rel_text(abs, root);
  if (!rel) return fail("prefix not found");
  return "vault/" + *rel;
}

Result<std::string> system_library_rel_path(const AppHandle& app, const fs::path& abs) {
  KYV_TRY(auto root, system_library_root(app));
  auto rel = rel_text(abs, root);
  if (!rel) return fail("prefix not found");
  return "system-library/" + *rel;
}

std::optional<std::string> vault_rag_index_rel_if_any(const AppHandle& app, const fs::path& abs) {
  auto root = vault_root(app);
  if (!root) return std::nullopt;
  auto rel = rel_text(abs, *root);
  if (!rel) return std::nullopt;
  bool in_folder = (rel->size() >= 6 && rel->starts_with("chats/")) ||
                   (rel->size() >= 10 && rel->starts_with("ai-writes/"));
  if (!in_folder) return std::nullopt;
  auto ext = abs.extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  if (!utf8::is_valid(ext) || !doc_store::is_indexable_extension(ext)) return std::nullopt;
  return rel;
}

std::optional<std::string> system_library_rag_index_rel_from_abs(const AppHandle& app, const fs::path& abs) {
  auto root = system_library_root(app);
  if (!root) return std::nullopt;
  auto rel = rel_text(abs, *root);
  if (!rel || rel->empty()) return std::nullopt;
  auto ext = abs.extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  if (!utf8::is_valid(ext) || !doc_store::is_indexable_extension(ext)) return std::nullopt;
  return rel;
}

std::optional<std::string> strip_system_library_prefix(std::string_view text) {
  auto s = strip_dot_slash_pairs(strip_leading_slashes(utf8::trim(text)));
  if (s == "system-library") return std::string();
  if (s.starts_with("system-library/")) return std::string(s.substr(15));
  return std::nullopt;
}

// ---- resolution -------------------------------------------------------------

std::optional<fs::path> normalize_under_root(const fs::path& root, std::string_view rel) {
  auto s = strip_dot_slash_pairs(strip_leading_slashes(rel));
  fs::path joined = root / fs::path(std::string(s));
  fs::path built;
  for (const auto& c : joined) {
    if (c == "/") built = "/";
    else if (c.empty() || c == ".") continue;
    else if (c == "..") {
      if (built.has_relative_path()) built = built.parent_path();
    } else {
      built /= c;
    }
  }
  if (!path_is_under(built, root)) return std::nullopt;
  return built;
}

std::optional<fs::path> resolve_vault_path(const AppHandle& app, std::string_view text) {
  auto s = utf8::trim(text);
  std::string_view rest;
  if (s.size() >= 6 && s.starts_with("vault/")) rest = s.substr(6);
  else if (s.starts_with("/vault/")) rest = s.substr(7);
  else return std::nullopt;
  auto root = vault_root(app);
  if (!root) return std::nullopt;
  auto p = normalize_under_root(*root, rest);
  if (!p || !is_file(*p)) return std::nullopt;
  return p;
}

std::optional<fs::path> resolve_vault_file_path(const AppHandle& app, std::string_view text) {
  if (auto p = resolve_vault_path(app, text)) return p;
  auto s = strip_dot_slash_pairs(strip_leading_slashes(utf8::trim(text)));
  bool accepted = (s.size() >= 6 && s.starts_with("chats/")) || (s.size() >= 10 && s.starts_with("ai-writes/")) ||
                  (s.size() >= 6 && s.starts_with("inbox/"));
  if (!accepted) return std::nullopt;
  auto root = vault_root(app);
  if (!root) return std::nullopt;
  auto p = normalize_under_root(*root, s);
  if (!p || !is_file(*p)) return std::nullopt;
  return p;
}

Result<fs::path> resolve_system_library_dir_path(const AppHandle& app, std::string_view text) {
  auto rel = strip_system_library_prefix(text);
  if (!rel) return fail(fmt::format("无效 system-library 路径: {}", text));
  KYV_TRY(auto root, system_library_root(app));
  if (rel->empty()) return root;
  auto p = normalize_under_root(root, *rel);
  if (!p) return fail("路径越界：不允许访问系统库根目录之外的位置");
  return *p;
}

std::optional<fs::path> resolve_system_library_file_path(const AppHandle& app, std::string_view text) {
  auto rel = strip_system_library_prefix(text);
  if (!rel) return std::nullopt;
  auto root = system_library_root(app);
  if (!root) return std::nullopt;
  std::optional<fs::path> p = rel->empty() ? std::optional<fs::path>(*root) : normalize_under_root(*root, *rel);
  if (!p || !is_file(*p)) return std::nullopt;
  return p;
}

std::string normalize_fw_rel_under_aigc_writes(std::string_view text) {
  std::string s = slashes(std::string(utf8::trim(text)));
  s = std::string(strip_dot_slash_pairs(s));
  static const std::pair<const char*, size_t> kPrefixes[] = {
      {"system-library/AIGC/writes/", 27}, {"system-library/aigc/writes/", 27}, {"AIGC/writes/", 12},
      {"aigc/writes/", 12},                {"vault/ai-writes/", 16},            {"vault/AI-writes/", 16},
      {"ai-writes/", 10}};
  while (true) {
    std::string before = s;
    bool matched = false;
    for (auto [prefix, len] : kPrefixes) {
      if (s.starts_with(prefix)) {
        s = std::string(strip_leading_slashes(std::string_view(s).substr(len)));
        matched = true;
        break;
      }
    }
    if (!matched) {
      auto stripped = strip_system_library_prefix(s);
      if (!stripped || *stripped == s) break;
      s = std::string(strip_leading_slashes(*stripped));
    }
    if (s == before) break;
  }
  return std::string(strip_leading_slashes(s));
}

std::optional<std::string> rel_under_aigc_writes_from_tool_path(std::string_view text) {
  auto s = strip_dot_slash_pairs(utf8::trim(text));
  if (strip_system_library_prefix(s)) return std::nullopt;
  auto lower = utf8::to_ascii_lower(s);
  if (lower == "aigc/writes") return std::string();
  if (lower.size() >= 12 && lower.starts_with("aigc/writes/")) return normalize_fw_rel_under_aigc_writes(s);
  return std::nullopt;
}

namespace {
std::optional<fs::path> resolve_aigc(const AppHandle& app, std::string_view text, bool want_dir) {
  auto s = strip_dot_slash_pairs(utf8::trim(text));
  if (strip_system_library_prefix(s)) return std::nullopt;
  auto dir = system_library_aigc_writes_dir(app);
  if (!dir) return std::nullopt;
  std::optional<fs::path> p;
  auto r = rel_under_aigc_writes_from_tool_path(s);
  if (r && r->empty()) {
    if (!want_dir) return std::nullopt;
    p = *dir;
  } else if (r) {
    p = normalize_under_root(*dir, *r);
  } else {
    auto n = normalize_fw_rel_under_aigc_writes(s);
    if (n.empty()) return std::nullopt;
    p = normalize_under_root(*dir, n);
  }
  if (!p) return std::nullopt;
  if (want_dir ? !is_dir(*p) : !is_file(*p)) return std::nullopt;
  return p;
}
}  // namespace

std::optional<fs::path> resolve_aigc_writes_dir_path(const AppHandle& app, std::string_view text) {
  return resolve_aigc(app, text, true);
}

std::optional<fs::path> resolve_aigc_writes_file_path(const AppHandle& app, std::string_view text) {
  return resolve_aigc(app, text, false);
}

std::optional<fs::path> resolve_aigc_writes_legacy_session_file(const AppHandle& app, std::string_view name) {
  auto n = utf8::trim(name);
  if (n.empty() || n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos)
    return std::nullopt;
  auto dir = system_library_aigc_writes_dir(app);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    auto candidate = it->path() / std::string(n);
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// ---- component sanitiser ----------------------------------------------------

std::string sanitize_filename_component(std::string_view text) {
  std::u32string chars = decode_lossy(text);
  for (char32_t& c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
        c == '>' || c == '?' || c == '\\' || c == '|')
      c = '_';
  }
  auto trim = [&](auto pred) {
    size_t b = 0, e = chars.size();
    while (b < e && pred(chars[b])) ++b;
    while (e > b && pred(chars[e - 1])) --e;
    chars = chars.substr(b, e - b);
  };
  trim([](char32_t c) { return utf8::is_whitespace(c); });
  trim([](char32_t c) { return c == '.'; });
  trim([](char32_t c) { return utf8::is_whitespace(c); });
  for (char32_t& c : chars)
    if (utf8::is_whitespace(c)) c = '_';
  if (chars.size() > 80) chars.resize(80);
  return encode_utf8(chars);
}

// ---- listings ---------------------------------------------------------------

Result<std::vector<std::string>> list_dir_entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  if (!is_dir(dir)) return names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("读取目录失败: {}", os_error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto name = lossy(it->path().filename().native());
    if (name.starts_with(".")) continue;
    std::error_code e2;
    if (fs::is_directory(it->path(), e2)) name += "/";
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<std::string>> list_vault_dir_entries(const AppHandle& app, std::string_view rel) {
  KYV_TRY(auto root, vault_root(app));
  auto t = utf8::trim(rel);
  if (t.empty()) return list_dir_entry_names(root);
  auto p = normalize_under_root(root, t);
  if (!p) return fail(fmt::format("无效 vault 路径: {}", rel));
  return list_dir_entry_names(*p);
}

Result<void> collect_files_recursive(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  // Links to folders are not followed, so a link cycle cannot loop.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    if (!is_dir(dir)) return ok();
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    std::error_code e2;
    auto link_status = it->symlink_status(e2);
    if (e2) return fail(os_error_text(e2));
    if (fs::is_directory(link_status)) {
      KYV_TRY_VOID(collect_files_recursive(it->path(), out));
    } else if (is_file(it->path())) {
      out.push_back(it->path());
    }
  }
  if (ec) return fail(os_error_text(ec));
  return ok();
}

Result<std::vector<fs::path>> list_chat_filebox_files(const AppHandle& app, std::string_view thread_key, bool inbox) {
  KYV_TRY(auto dir, inbox ? vault_chat_inbox_dir_path(app, thread_key) : vault_chat_outbox_dir_path(app, thread_key));
  std::vector<fs::path> out;
  KYV_TRY_VOID(collect_files_recursive(dir, out));
  return out;
}

Result<std::vector<fs::path>> list_ai_write_files_for_session(const AppHandle& app,
                                                             const std::optional<std::string>& session_id) {
  KYV_TRY(auto dir, vault_ai_writes_dir(app, session_id));
  std::vector<fs::path> out;
  KYV_TRY_VOID(collect_files_recursive(dir, out));
  return out;
}

// ---- inbound and report naming ----------------------------------------------

std::string today_local_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) {
    std::time_t shifted = now + 8 * 3600;
    gmtime_r(&shifted, &tm);
  }
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<std::string> extension_from_label(std::string_view label) {
  fs::path p{std::string(utf8::trim(label))};
  auto ext = p.extension().native();  // ".JPG", empty for ".png" and "README"
  if (ext.empty()) return std::nullopt;
  if (!utf8::is_valid(ext)) return std::nullopt;
  std::string_view e = utf8::trim(ext);
  while (!e.empty() && e.front() == '.') e.remove_prefix(1);
  auto lower = unicode_lower(e);
  if (lower.empty()) return std::nullopt;
  for (char c : lower)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  return lower;
}

std::string numbered_file_name(std::string_view label, std::string_view date, int n, std::string_view extension) {
  auto number = n < 100 ? fmt::format("{:02}", n) : fmt::format("{:04}", n);
  return fmt::format("{}-{}_{}.{}", label, date, number, extension);
}

Result<std::pair<fs::path, std::string>> choose_numbered_file(const fs::path& dir, std::string_view label,
                                                              std::string_view date, std::string_view extension) {
  for (int n = 1; n <= 9999; ++n) {
    auto name = numbered_file_name(label, date, n, extension);
    auto p = dir / name;
    std::error_code ec;
    (void)fs::status(p, ec);
    if (ec) return std::make_pair(p, name);
  }
  return fail(fmt::format("当日 {} 在 {} 下的入站文件序号已全部占用", date, lossy(dir)));
}

namespace {

// Creates the next free numbered file exclusively and writes the bytes; a
// name taken meanwhile moves on to the next number, and a failed write
// removes the partial file.
Result<SavedInboundFile> save_numbered(const AppHandle& app, const fs::path& dir,
                                       const std::optional<std::string>& sender_label, std::string_view file_label,
                                       std::string_view bytes) {
  std::string label = sender_label ? sanitize_filename_component(*sender_label) : std::string();
  if (label.empty()) label = "user";
  auto date = today_local_date();
  auto ext = extension_from_label(file_label).value_or("bin");
  for (int n = 1; n <= 9999; ++n) {
    auto name = numbered_file_name(label, date, n, ext);
    auto path = dir / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("写入系统空间入站文件失败：{}（路径 {}）", os_error_text(errno), lossy(path)));
    }
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      return fail(fmt::format("写入系统空间入站文件失败：{}（路径 {}）", os_error_text(err), lossy(path)));
    }
    KYV_TRY(auto rel, vault_rel_path(app, path));
    return SavedInboundFile{lossy(path), rel, name};
  }
  return fail(fmt::format("当日 {} 在 {} 下的入站文件序号已全部占用", date, lossy(dir)));
}

}  // namespace

Result<SavedInboundFile> save_inbound_file(const AppHandle& app, std::string_view channel,
                                           const std::optional<std::string>& sender_label,
                                           std::string_view file_label, std::string_view bytes) {
  KYV_TRY(auto root, vault_root(app));
  auto folder = sanitize_filename_component(channel);
  if (folder.empty()) folder = "channel";
  KYV_TRY(auto dir, ensure_dir(root / "inbox" / folder, "创建入站目录失败：{}（路径 {}）"));
  return save_numbered(app, dir, sender_label, file_label, bytes);
}

Result<SavedInboundFile> save_inbound_file_for_thread(const AppHandle& app, std::string_view thread_key,
                                                      const std::optional<std::string>& sender_label,
                                                      std::string_view file_label, std::string_view bytes) {
  KYV_TRY(auto dir, vault_chat_inbox_dir(app, thread_key));
  return save_numbered(app, dir, sender_label, file_label, bytes);
}

Result<fs::path> unique_report_path(const AppHandle& app, std::string_view requested) {
  KYV_TRY(auto root, vault_root(app));
  KYV_TRY(auto dir, ensure_dir(root / "reports", "创建报告目录失败：{}（路径 {}）"));
  fs::path req{std::string(requested)};
  std::string base(requested);
  auto fname = req.filename().native();
  if (!fname.empty() && utf8::is_valid(fname)) base = fname;
  auto name = sanitize_filename_component(base);
  if (name.empty()) name = "报告.md";
  if (!utf8::to_ascii_lower(name).ends_with(".md")) name += ".md";
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    (void)fs::status(p, ec);
    return !ec;
  };
  auto first = dir / name;
  if (!exists(first)) return first;
  auto stem = first.stem().native();
  auto ext = first.extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  if (stem.empty() || !utf8::is_valid(stem)) stem = "报告";
  if (ext.empty() || !utf8::is_valid(ext)) ext = "md";
  for (int n = 1; n <= 99; ++n) {
    auto p = dir / fmt::format("{}({}).{}", stem, n, ext);
    if (!exists(p)) return p;
  }
  return fail("无法生成不重名报告路径");
}

}  // namespace kyv::system_vault
