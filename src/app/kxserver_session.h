// The online document-library session: what the front end hands over after
// the user signed in, kept in memory for the online vector search and the
// plug-in host. Every launch starts signed out; the snapshot file is written
// for outside processes and never read back.
//
// The snapshot file holds the access token, so it lives only in the app data
// directory, is owner-only (0600) from creation, and is deleted on sign-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}
namespace kyv::commands {
class Router;
}

namespace kyv::kxserver_session {

inline constexpr std::string_view kSnapshotFileName = "kxserver-session.json";
// Where earlier versions left a copy; only ever deleted now.
inline constexpr std::string_view kLegacyTempFileName = "kyv-kxserver-session.json";

struct KxserverSessionSnapshot {
  std::string businessBaseUrl;
  std::string accessToken;  // secret: never logged
  std::optional<uint64_t> libraryId;
  std::optional<std::string> username;

  bool operator==(const KxserverSessionSnapshot&) const = default;
};
KYV_RECORD(KxserverSessionSnapshot,
           KYV_FIELD(businessBaseUrl, "businessBaseUrl"),
           KYV_FIELD(accessToken, "accessToken"),
           KYV_FIELD(libraryId, "libraryId"),
           KYV_FIELD(username, "username"));

// A copy of the current session.
std::optional<KxserverSessionSnapshot> get_snapshot();
std::optional<uint64_t> get_library_id();

// Normalises and stores the session, then writes the snapshot file.
// "businessBaseUrl 不能为空" / "accessToken 不能为空" leave everything as it was.
Result<KxserverSessionSnapshot> sync_kxserver_session(const platform::Shell& shell,
                                                      KxserverSessionSnapshot payload);
// Signs out and deletes the snapshot files. Never fails.
void clear_kxserver_session(const platform::Shell& shell);
// Rewrites the snapshot file and returns its path.
Result<std::string> export_kxserver_session_snapshot(const platform::Shell& shell);

Result<std::filesystem::path> session_snapshot_file_path(const platform::Shell& shell);
// Writes the snapshot file; failures are ignored (the memory is the truth).
void persist_session_snapshot_file(const platform::Shell& shell,
                                   const KxserverSessionSnapshot& snapshot);

// A plug-in's HTTP fetch as the plug-in host builds it.
struct PluginFetchRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Adds "Authorization: Bearer <token>" to a fetch aimed at the session's
// service, unless the plug-in set an authorization header itself.
void inject_http_authorization(PluginFetchRequest& request);

// get_kxserver_session, sync_kxserver_session, clear_kxserver_session,
// export_kxserver_session_snapshot.
void register_commands(commands::Router& router);

}  // namespace kyv::kxserver_session
