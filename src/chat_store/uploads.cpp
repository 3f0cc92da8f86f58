// Files that enter a session: staged uploads and attachments in the
// session's inbox folder, inbound channel files, and the record of library
// files the AI wrote during a session.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "chat_store/detail.h"
#include "core/encoding.h"
#include "core/utf8.h"
#include "doc_store/listing.h"
#include "doc_store/paths.h"
#include "doc_store/schema.h"
#include "doc_store/system_vault.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec);
}

std::string time_suffix() {
  std::string t = time_format::now_rfc3339();
  for (char& c : t)
    if (c == ':') c = '-';
  return t;
}

// Writes into a new file of the inbox folder, never over an existing one: the
// name is chosen, then created with O_EXCL; a name taken in between by a
// concurrent writer makes us choose again.
template <class Fill>
Result<fs::path> create_exclusive(const fs::path& dir, std::string_view requested, Fill&& fill) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path dest = unique_inbox_dest_path(dir, requested);
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(detail::os_error_text(errno));
    }
    Result<void> written = fill(fd);
    int close_err = ::close(fd) == 0 ? 0 : errno;
    if (!written) return fail(written.error());
    if (close_err) return fail(detail::os_error_text(close_err));
    return dest;
  }
  return fail(detail::os_error_text(EEXIST));
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(detail::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Result<fs::path> session_inbox_dir(const AppHandle& app, const std::string& session_id) {
  KYV_TRY(auto folder, system_vault::vault_ai_writes_dir(app, session_id));
  fs::path inbox = folder / "inbox";
  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return fail(detail::os_error_text(ec.value()));
  return inbox;
}

std::string file_name_text(const fs::path& p, std::string_view fallback) {
  std::string name = p.filename().string();
  if (name.empty() || !utf8::is_valid(name)) return std::string(fallback);
  return name;
}

}  // namespace

std::optional<uint32_t> upload_index_from_stem(std::string_view stem) {
  constexpr std::string_view kPrefix = "upload-";
  if (stem.size() < 8 || !stem.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = stem.substr(kPrefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  return value;
}

fs::path unique_inbox_dest_path(const fs::path& dir, std::string_view requested) {
  std::string name = fs::path(std::string(requested)).filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) name = "attachment";
  if (!entry_exists(dir / name)) return dir / name;

  fs::path as_path(name);
  std::string stem = as_path.stem().string();
  if (stem.empty()) stem = "attachment";
  std::optional<std::string> ext;
  if (as_path.has_extension()) ext = as_path.extension().string().substr(1);

  if (upload_index_from_stem(stem)) {
    uint32_t highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string entry = it->path().filename().string();
      if (!utf8::is_valid(entry)) continue;
      if (auto idx = upload_index_from_stem(fs::path(entry).stem().string())) highest = std::max(highest, *idx);
    }
    uint32_t n = highest == UINT32_MAX ? UINT32_MAX : highest + 1;
    for (int i = 0; i < 1000; ++i) {
      std::string candidate = ext ? fmt::format("upload-{}.{}", n, *ext) : fmt::format("upload-{}", n);
      if (!entry_exists(dir / candidate)) return dir / candidate;
      if (n != UINT32_MAX) ++n;
    }
    return dir / fmt::format("upload-{}-{}", n, time_suffix());
  }
  for (int i = 1; i <= 999; ++i) {
    std::string candidate = ext ? fmt::format("{} ({}).{}", stem, i, *ext) : fmt::format("{} ({})", stem, i);
    if (!entry_exists(dir / candidate)) return dir / candidate;
  }
  return dir / fmt::format("{}-{}", stem, time_suffix());
}

Result<std::string> chat_session_stage_inbox_bytes(const AppHandle& app, const std::string& session_id,
                                                   const std::string& file_name, std::string_view bytes) {
  KYV_TRY_VOID(doc_store::refuse_nul(file_name));
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(detail::kSessionIdEmpty);
  std::string name(utf8::trim(file_name));
  if (name.empty()) name = "attachment.bin";
  KYV_TRY(auto inbox, session_inbox_dir(app, id));
  KYV_TRY(auto dest, create_exclusive(inbox, name, [&](int fd) { return write_all(fd, bytes); }));
  return doc_store::vault_rel_path_from_abs(app, dest);
}

Result<ChatSessionStagedFile> chat_session_stage_user_upload(const AppHandle& app, const std::string& session_id,
                                                             const std::string& file_name,
                                                             const std::string& base64_text) {
  KYV_TRY_VOID(doc_store::refuse_nul(file_name));
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(detail::kSessionIdEmpty);
  KYV_TRY(auto bytes, encoding::base64_decode(utf8::trim(base64_text)));
  std::string name(utf8::trim(file_name));
  if (name.empty()) name = "attachment.bin";
  KYV_TRY(auto inbox, session_inbox_dir(app, id));
  KYV_TRY(auto dest, create_exclusive(inbox, name, [&](int fd) { return write_all(fd, bytes); }));
  KYV_TRY(auto rel, doc_store::vault_rel_path_from_abs(app, dest));
  detail::emit(app, "desk-artifacts-changed", Json{{"sessionId", id}});
  return ChatSessionStagedFile{file_name_text(dest, name), rel, utf8::from_lossy(dest.string())};
}

Result<ChatSessionStagedFile> chat_session_stage_user_attachment(const AppHandle& app,
                                                                 const std::string& session_id,
                                                                 const std::string& source_path) {
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(detail::kSessionIdEmpty);
  KYV_TRY_VOID(doc_store::refuse_nul(source_path));
  const fs::path source{std::string(utf8::trim(source_path))};
  std::error_code ec;
  if (!source.is_absolute() || !fs::is_regular_file(source, ec)) return fail("需要存在的绝对路径");
  const std::string name = file_name_text(source, "attachment");
  KYV_TRY(auto inbox, session_inbox_dir(app, id));
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(detail::os_error_text(errno));
  auto copied = create_exclusive(inbox, name, [&](int out) -> Result<void> {
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(detail::os_error_text(errno));
      }
      if (n == 0) return ok();
      KYV_TRY_VOID(write_all(out, std::string_view(buf, static_cast<size_t>(n))));
    }
  });
  ::close(in);
  if (!copied) return fail(copied.error());
  KYV_TRY(auto rel, doc_store::vault_rel_path_from_abs(app, *copied));
  detail::emit(app, "desk-artifacts-changed", Json{{"sessionId", id}});
  return ChatSessionStagedFile{file_name_text(*copied, name), rel, utf8::from_lossy(copied->string())};
}

Result<void> record_chat_session_aigc_write(const AppHandle& app, const std::string& session_id,
                                            const std::string& written_path) {
  const std::string id(utf8::trim(session_id));
  std::string_view path = utf8::trim(written_path);
  while (path.starts_with("./")) path.remove_prefix(2);
  if (id.empty() || path.size() < 14 || !path.starts_with("system-library")) return ok();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(doc_store::ensure_chat_session_aigc_writes_table(conn));
  KYV_TRY_VOID(conn.execute(
      "INSERT OR REPLACE INTO chat_session_aigc_writes (session_id, rel_path, created_at) VALUES (?1, ?2, ?3)", id,
      path, time_format::now_rfc3339()));
  detail::emit(app, "desk-artifacts-changed", Json{{"sessionId", id}});
  return ok();
}

std::vector<std::pair<std::string, std::string>> list_recent_aigc_writes(const AppHandle& app, int64_t limit) {
  return detail::aigc_write_rows(app,
                                 "SELECT rel_path, MAX(created_at) AS created_at FROM chat_session_aigc_writes "
                                 "GROUP BY rel_path ORDER BY created_at DESC LIMIT ?1",
                                 limit);
}

Result<void> clear_chat_session_aigc_writes_for_rel(const AppHandle& app, const std::string& rel_path) {
  const std::string path(utf8::trim(rel_path));
  if (path.empty()) return ok();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(doc_store::ensure_chat_session_aigc_writes_table(conn));
  KYV_TRY_VOID(conn.execute("DELETE FROM chat_session_aigc_writes WHERE rel_path = ?1", path));
  detail::emit(app, "desk-artifacts-changed", Json::object());
  return ok();
}

Result<system_vault::SavedInboundFile> save_inbound_file_to_library(const AppHandle& app, std::string_view channel,
                                                                   const std::optional<std::string>& thread_key,
                                                                   const std::optional<std::string>& sender_label,
                                                                   std::string_view file_label,
                                                                   std::string_view bytes) {
  if (thread_key) {
    auto key = utf8::trim(*thread_key);
    if (!key.empty()) return system_vault::save_inbound_file_for_thread(app, key, sender_label, file_label, bytes);
  }
  return system_vault::save_inbound_file(app, channel, sender_label, file_label, bytes);
}

}  // namespace kyv::chat_store
