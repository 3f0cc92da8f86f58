#include "app/kxserver_session.h"

#include <unistd.h>

#include <mutex>

#include "app/app_paths.h"
#include "commands/args.h"
#include "commands/router.h"
#include "core/utf8.h"

namespace kyv::kxserver_session {

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
std::optional<KxserverSessionSnapshot> g_session;  // guarded by g_mu

std::string trim(std::string_view s) { return std::string(utf8::trim(s)); }

std::string normalize_base_url(std::string_view raw) {
  std::string s = trim(raw);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string snapshot_bytes(const KxserverSessionSnapshot& snapshot) {
  return decode::to_json(snapshot).dump(2);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<KxserverSessionSnapshot> get_snapshot() {
  std::lock_guard lock(g_mu);
  return g_session;
}

std::optional<uint64_t> get_library_id() {
  std::lock_guard lock(g_mu);
  if (!g_session) return std::nullopt;
  return g_session->libraryId;
}

Result<fs::path> session_snapshot_file_path(const platform::Shell& shell) {
  KYV_TRY(auto dir, app::resolve_app_data_dir(shell));
  return dir / std::string(kSnapshotFileName);
}

void persist_session_snapshot_file(const platform::Shell& shell,
                                   const KxserverSessionSnapshot& snapshot) {
  auto path = session_snapshot_file_path(shell);
  if (!path) return;
  (void)app::write_private_file_atomic(*path, snapshot_bytes(snapshot));
}

Result<KxserverSessionSnapshot> sync_kxserver_session(const platform::Shell& shell,
                                                      KxserverSessionSnapshot payload) {
  payload.businessBaseUrl = normalize_base_url(payload.businessBaseUrl);
  if (payload.businessBaseUrl.empty()) return fail("businessBaseUrl 不能为空");
  payload.accessToken = trim(payload.accessToken);
  if (payload.accessToken.empty()) return fail("accessToken 不能为空");
  if (payload.username) {
    payload.username = trim(*payload.username);
    if (payload.username->empty()) payload.username.reset();
  }
  {
    std::lock_guard lock(g_mu);
    g_session = payload;
  }
  persist_session_snapshot_file(shell, payload);
  return payload;
}

void clear_kxserver_session(const platform::Shell& shell) {
  {
    std::lock_guard lock(g_mu);
    g_session.reset();
  }
  if (auto path = session_snapshot_file_path(shell)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
  // A copy that an earlier version left in the shared temporary folder holds
  // the same secret: remove it too.
  std::error_code ec;
  fs::remove(fs::temp_directory_path(ec) / std::string(kLegacyTempFileName), ec);
}

Result<std::string> export_kxserver_session_snapshot(const platform::Shell& shell) {
  auto snapshot = get_snapshot();
  if (!snapshot) return fail("未登录在线文档库，请先登录并选中远程库");
  persist_session_snapshot_file(shell, *snapshot);
  KYV_TRY(auto path, session_snapshot_file_path(shell));
  return path.string();
}

void inject_http_authorization(PluginFetchRequest& request) {
  auto snapshot = get_snapshot();
  if (!snapshot || snapshot->accessToken.empty()) return;
  const std::string url = trim(request.url);
  const std::string& base = snapshot->businessBaseUrl;
  if (base.empty() || !url.starts_with(base)) return;
  if (url.size() > base.size()) {
    char next = url[base.size()];
    if (next != '/' && next != '?' && next != '#') return;
  }
  for (auto& [name, value] : request.headers) {
    if (iequals(name, "authorization")) return;
  }
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", snapshot->accessToken));
}

void register_commands(commands::Router& router) {
  router.set_handler("get_kxserver_session", [](commands::Call&) -> Result<Json> {
    auto snapshot = get_snapshot();
    if (!snapshot) return Json(nullptr);
    return decode::to_json(*snapshot);
  });
  router.set_handler("sync_kxserver_session", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto payload, args.get<KxserverSessionSnapshot>("payload"));
    KYV_TRY(auto stored, sync_kxserver_session(*call.shell, std::move(payload)));
    return decode::to_json(stored);
  });
  router.set_handler("clear_kxserver_session", [](commands::Call& call) -> Result<Json> {
    clear_kxserver_session(*call.shell);
    return Json(nullptr);
  });
  router.set_handler("export_kxserver_session_snapshot", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto path, export_kxserver_session_snapshot(*call.shell));
    return Json(path);
  });
}

}  // namespace kyv::kxserver_session
