// The access check of window invokes: which window, showing which page, may
// call which command.
//
// The table is built once from generated data (grants_data.cpp) and never
// changes. Each command key maps to grant records; a record names one window
// family (a label glob) and either local pages (our own front end) or one
// outside origin pattern. An invoke is let through when at least one record
// fits both the calling window's label and its page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kyv::app_config {

// A window label pattern: "*" stands for any run of characters (none
// included); every other character stands for itself, case-sensitively.
class WindowFamily {
 public:
  static Result<WindowFamily> parse(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit WindowFamily(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A parsed absolute URL. `port` is absent when the address names none or names
// its scheme's default port; scheme and host are lower case.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;
  std::string fragment;
};
Result<Url> parse_url(std::string_view text);

// A page-address pattern in URL-pattern constructor-string form, limited to
// what the table uses: literal or "*" host, literal or absent port (absent
// admits only the default port), a path that is literal or ends in "*". Query
// and fragment match anything; so do user name and password.
class OriginPattern {
 public:
  static Result<OriginPattern> parse(std::string_view text);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  OriginPattern() = default;
  std::string text_;
  std::string scheme_;
  std::string host_;  // "*" for any
  std::optional<std::uint16_t> port_;
  std::string path_;  // ends in "*" for a prefix match
};

// Where an invoke comes from: our own front end (local) or an outside page.
struct PageOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<Url> url;  // remote only; absent when the address did not parse

  static PageOrigin local() { return {}; }
  static PageOrigin remote(std::optional<Url> url) { return {Kind::Remote, std::move(url)}; }
};

// The scheme and host under which a desktop shell serves the embedded front
// end ("kyvapp://localhost/").
inline constexpr std::string_view kFrontendScheme = "kyvapp";
inline constexpr std::string_view kFrontendHost = "localhost";

// Classifies the page of an invoke from its Origin header. Local pages are the
// front-end scheme on host "localhost", and the loopback server's own pages:
// http://127.0.0.1:<server_port> and http://localhost:<server_port>. A request
// without an Origin header comes from no web page (browsers always send one
// with an invoke), so only a holder of the IPC token can make it: local.
// Everything else, the front end's development address included, is remote.
PageOrigin classify_page_origin(std::optional<std::string_view> origin_header,
                                std::uint16_t server_port);

// One record of the table.
struct CommandGrant {
  std::shared_ptr<const OriginPattern> origin;  // null: local pages only
  std::vector<WindowFamily> windows;
  std::vector<WindowFamily> webviews;  // empty in every record
  std::optional<std::uint64_t> scope_id;
};

struct CommandAccessTable {
  bool application_check = true;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
};

// Resolves the generated grant sets into the table. The literals are fixed,
// so a parse failure is a build defect: it ends the process.
CommandAccessTable build_command_access_table();

// The commands a permission reference ("manifest:identifier", sets expanded
// recursively) allows, each as its table key.
std::vector<std::string> expand_permission(std::string_view reference);

// The run-time holder of the table. Lookups are serialised by one lock; the
// matching grants leave it as copies.
class CommandAuthority {
 public:
  explicit CommandAuthority(CommandAccessTable table) : table_(std::move(table)) {}

  // The matching grants (non-empty) or nullopt when refused. An empty webview
  // label matches no webview pattern.
  std::optional<std::vector<CommandGrant>> authorize(std::string_view key, std::string_view window_label,
                                                     std::string_view webview_label,
                                                     const PageOrigin& page) const;

  const CommandAccessTable& table() const { return table_; }

 private:
  mutable std::mutex mu_;  // guards lookups; the table itself never changes
  const CommandAccessTable table_;
};

// The process's authority, built on first use.
const CommandAuthority& command_authority();

// The check the IPC transport runs before the router: "Command {} not allowed
// by ACL" when no grant of the calling window covers the key on this page
// (names outside the table included), "Command {} not found" when an
// application command is granted but the router's table lacks it.
Result<void> authorize_invoke(std::string_view window_label, const PageOrigin& page,
                              std::string_view command);
// The same against another authority.
Result<void> authorize_invoke(const CommandAuthority& authority, std::string_view window_label,
                              const PageOrigin& page, std::string_view command);

}  // namespace kyv::app_config
