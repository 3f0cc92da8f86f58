#include "app_config/access.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app_config/grants_data.h"
#include "commands/command_table.h"

namespace kyv::app_config {
namespace {

constexpr std::string_view kAppManifest = "__app-acl__";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// Glob with "*" as the only wildcard, iterative with one backtrack point.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return std::optional<std::uint16_t>();
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(fmt::format("invalid port {}", digits));
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return fail(fmt::format("invalid port {}", digits));
  }
  if (default_port(scheme) == value) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

bool context_matches(const CommandGrant& grant, const PageOrigin& page) {
  if (!grant.origin) return page.kind == PageOrigin::Kind::Local;
  return page.kind == PageOrigin::Kind::Remote && page.url && grant.origin->matches(*page.url);
}

bool any_matches(const std::vector<WindowFamily>& families, std::string_view label) {
  return std::any_of(families.begin(), families.end(), [&](const WindowFamily& f) { return f.matches(label); });
}

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return fmt::format("plugin:{}|{}", manifest, command);
}

const grants_data::PermissionData* find_permission(std::string_view manifest, std::string_view identifier) {
  for (const auto& p : grants_data::permissions())
    if (p.manifest == manifest && p.identifier == identifier) return &p;
  return nullptr;
}

void expand_into(std::string_view reference, std::vector<std::string>& keys, int depth) {
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos || depth > 16) return;
  const std::string_view manifest = reference.substr(0, colon);
  const auto* p = find_permission(manifest, reference.substr(colon + 1));
  if (p == nullptr) return;
  if (p->is_set) {
    for (std::string_view member : p->members) {
      if (member.find(':') != std::string_view::npos)
        expand_into(member, keys, depth + 1);
      else
        expand_into(fmt::format("{}:{}", manifest, member), keys, depth + 1);
    }
    return;
  }
  for (std::string_view command : p->commands_allowed) keys.push_back(command_key(manifest, command));
}

template <class T>
T must(Result<T> r, std::string_view what) {
  if (!r) {
    std::fprintf(stderr, "[app_config] built-in %.*s does not parse: %s\n", static_cast<int>(what.size()),
                 what.data(), r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

}  // namespace

// ---- WindowFamily ----------------------------------------------------------

Result<WindowFamily> WindowFamily::parse(std::string_view text) {
  if (text.empty()) return fail("empty window pattern");
  return WindowFamily(std::string(text));
}

bool WindowFamily::matches(std::string_view label) const { return glob_match(text_, label); }

// ---- URL -------------------------------------------------------------------

Result<Url> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of an address.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  Url url;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail(fmt::format("invalid URL {}", text));
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail(fmt::format("invalid URL {}", text));
  }
  url.scheme = lowered(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const bool special = is_special(url.scheme);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return fail(fmt::format("invalid URL {}", text));
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return fail(fmt::format("invalid URL {}", text));
        port = after.substr(1);
      }
    } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    for (char c : host)
      if (c == ' ' || c == '<' || c == '>' || c == '^' || c == '|' || c == '%' || c == '\\')
        return fail(fmt::format("invalid URL {}", text));
    if (special && url.scheme != "file" && host.empty()) return fail(fmt::format("invalid URL {}", text));
    url.host = lowered(host);
    KYV_TRY(url.port, parse_port(port, url.scheme));
  } else if (special) {
    return fail(fmt::format("invalid URL {}", text));
  }
  if (special && rest.empty()) rest = "/";
  url.path.assign(rest.data(), rest.size());
  if (special) std::replace(url.path.begin(), url.path.end(), '\\', '/');
  return url;
}

// ---- OriginPattern ---------------------------------------------------------

Result<OriginPattern> OriginPattern::parse(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail(fmt::format("invalid origin pattern {}", text));
  OriginPattern p;
  p.text_ = std::string(text);
  p.scheme_ = lowered(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::string_view port;
  if (auto pc = authority.rfind(':'); pc != std::string_view::npos && !authority.starts_with('[')) {
    port = authority.substr(pc + 1);
    authority = authority.substr(0, pc);
  }
  if (authority.empty()) return fail(fmt::format("invalid origin pattern {}", text));
  p.host_ = lowered(authority);
  if (port == "*") return fail(fmt::format("unsupported port wildcard in {}", text));
  KYV_TRY(p.port_, parse_port(port, p.scheme_));
  // A missing path, or "/", matches every path.
  p.path_ = (path.empty() || path == "/") ? std::string("*") : std::string(path);
  return p;
}

bool OriginPattern::matches(const Url& url) const {
  if (url.scheme != scheme_) return false;
  if (host_ != "*" && !glob_match(host_, url.host)) return false;
  if (url.port != port_) return false;
  return glob_match(path_, url.path);
}

// ---- Classification ----------------------------------------------------------

PageOrigin classify_page_origin(std::optional<std::string_view> origin_header, std::uint16_t server_port) {
  if (!origin_header) return PageOrigin::local();
  auto url = parse_url(*origin_header);
  if (!url) return PageOrigin::remote(std::nullopt);
  if (url->scheme == kFrontendScheme && url->host == kFrontendHost) return PageOrigin::local();
  const bool loopback_host = url->host == "127.0.0.1" || url->host == "localhost";
  if (url->scheme == "http" && loopback_host && url->port == server_port) return PageOrigin::local();
  return PageOrigin::remote(std::move(*url));
}

// ---- Table -------------------------------------------------------------------

std::vector<std::string> expand_permission(std::string_view reference) {
  std::vector<std::string> keys;
  expand_into(reference, keys, 0);
  return keys;
}

CommandAccessTable build_command_access_table() {
  CommandAccessTable table;
  std::vector<std::shared_ptr<const OriginPattern>> origins;
  for (std::string_view text : grants_data::outside_origins())
    origins.push_back(std::make_shared<const OriginPattern>(must(OriginPattern::parse(text), "origin pattern")));

  for (const auto& set : grants_data::grant_sets()) {
    const WindowFamily family = must(WindowFamily::parse(set.family), "window pattern");
    for (std::string_view reference : set.permissions) {
      for (const std::string& key : expand_permission(reference)) {
        auto& row = table.allowed[key];
        if (set.local) row.push_back(CommandGrant{nullptr, {family}, {}, std::nullopt});
        if (set.outside_origins)
          for (const auto& origin : origins) row.push_back(CommandGrant{origin, {family}, {}, std::nullopt});
      }
    }
  }
  return table;
}

std::optional<std::vector<CommandGrant>> CommandAuthority::authorize(std::string_view key,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     const PageOrigin& page) const {
  std::lock_guard guard(mu_);
  if (auto denied = table_.denied.find(key); denied != table_.denied.end())
    for (const auto& grant : denied->second)
      if (context_matches(grant, page)) return std::nullopt;
  auto row = table_.allowed.find(key);
  if (row == table_.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& grant : row->second) {
    if (!context_matches(grant, page)) continue;
    const bool webview_ok = !webview_label.empty() && any_matches(grant.webviews, webview_label);
    if (webview_ok || any_matches(grant.windows, window_label)) kept.push_back(grant);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

const CommandAuthority& command_authority() {
  static const CommandAuthority authority(build_command_access_table());
  return authority;
}

Result<void> authorize_invoke(std::string_view window_label, const PageOrigin& page, std::string_view command) {
  return authorize_invoke(command_authority(), window_label, page, command);
}

Result<void> authorize_invoke(const CommandAuthority& authority, std::string_view window_label,
                              const PageOrigin& page, std::string_view command) {
  if (!authority.authorize(command, window_label, window_label, page))
    return fail(fmt::format("Command {} not allowed by ACL", command));
  if (!command.starts_with("plugin:") && commands::find_command(command) == nullptr)
    return fail(fmt::format("Command {} not found", command));
  return ok();
}

}  // namespace kyv::app_config
