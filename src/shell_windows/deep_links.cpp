#include "shell_windows/deep_links.h"

#include <fmt/format.h>

#include "core/json_parse.h"
#include "core/log.h"
#include "core/percent.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::shell_windows {

namespace {

bool starts_with_kxserver_prefix(std::string_view text) {
  for (auto prefix : kKxserverPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view strip_file_scheme(std::string_view text) {
  while (text.starts_with("file://")) text.remove_prefix(7);
  return text;
}

bool is_document_extension(std::string_view ext) {
  const std::string lower = utf8::to_lower(ext);
  return lower == "md" || lower == "markdown" || lower == "txt";
}

// The local path of a file URL without a host (or with "localhost"); none
// for anything else.
std::optional<std::string> file_url_path(std::string_view url) {
  if (!url.starts_with("file://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !utf8::eq_ignore_ascii_case(host, "localhost")) return std::nullopt;
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  return utf8::from_lossy(percent_decode(path));
}

// The extension of the last path component; a name whose only dot is its
// first character has none.
std::optional<std::string_view> last_component_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

void emit(platform::Shell& shell, const char* event, const Json& payload) { shell.emit(event, payload); }

}  // namespace

std::optional<std::string> extract_prefixed_deep_link_url(std::string_view payload, std::string_view prefix) {
  std::string_view trimmed = utf8::trim(payload);
  if (trimmed.starts_with(prefix)) return std::string(trimmed);
  auto parsed = parse_json(trimmed);
  if (!parsed) return std::nullopt;
  auto matches = [&](const Json& v) { return v.is_string() && v.get_ref<const std::string&>().starts_with(prefix); };
  if (matches(*parsed)) return parsed->get<std::string>();
  if (parsed->is_array()) {
    for (const auto& item : *parsed) {
      if (matches(item)) return item.get<std::string>();
    }
  }
  return std::nullopt;
}

void store_and_emit_kxserver_invite(platform::Shell& shell, ManagedStates& states, const std::string& link) {
  if (auto state = states.get<PendingKxserverInviteState>()) {
    std::lock_guard lock(state->mu);
    state->url = link;
  }
  emit(shell, "kxserver-invite-deeplink", link);
}

void handle_deep_link_payload(platform::Shell& shell, ManagedStates& states, std::string_view payload) {
  log::raw(fmt::format("[Deep Link] Received: {}", payload));
  if (auto url = extract_prefixed_deep_link_url(payload, kFeishuCallbackPrefix)) {
    emit(shell, "feishu-callback", *url);
    return;
  }
  for (auto prefix : kKxserverPrefixes) {
    if (auto link = extract_prefixed_deep_link_url(payload, prefix)) {
      store_and_emit_kxserver_invite(shell, states, *link);
      return;
    }
  }
  log::raw("[Deep Link] Ignored payload (not feishu / kxserver invite)");
}

void handle_opened_urls(platform::Shell& shell, ManagedStates& states, const std::vector<std::string>& urls) {
  auto pending = states.get<PendingOpenFileState>();
  bool queued = false;
  // The list's lock is held across the links' stores: list first, then link.
  std::unique_lock<std::mutex> lock;
  if (pending) lock = std::unique_lock(pending->mu);
  for (const auto& url : urls) {
    if (url.starts_with(kFeishuCallbackPrefix)) {
      emit(shell, "feishu-callback", url);
      continue;
    }
    if (starts_with_kxserver_prefix(utf8::trim(url))) {
      store_and_emit_kxserver_invite(shell, states, url);
      continue;
    }
    std::optional<std::string> path = file_url_path(url);
    if (!path && url.starts_with("file://")) path = std::string(strip_file_scheme(url));
    if (!path) continue;
    auto ext = last_component_extension(*path);
    if (!ext || !is_document_extension(*ext) || !pending) continue;
    pending->paths.push_back(*path);
    queued = true;
  }
  if (queued) emit(shell, "open-file-requested", nullptr);
}

std::optional<std::string> command_line_document_path(std::string_view arg) {
  std::string_view path = utf8::trim(arg);
  // Links are the deep-link handler's, whatever they end in.
  if (path.starts_with(kSchemePrefix)) return std::nullopt;
  path = strip_file_scheme(path);
  auto dot = path.rfind('.');
  if (!is_document_extension(dot == std::string_view::npos ? path : path.substr(dot + 1))) return std::nullopt;
  return std::string(path);
}

void handle_second_instance(platform::Shell& shell, ManagedStates& states, const std::vector<std::string>& args) {
  std::optional<std::string> feishu, link;
  std::vector<std::string> unknown_links;
  if (auto pending = states.get<PendingOpenFileState>()) {
    std::lock_guard lock(pending->mu);
    for (const auto& arg : args) {
      std::string_view trimmed = utf8::trim(arg);
      if (trimmed.starts_with(kFeishuCallbackPrefix)) {
        feishu = std::string(trimmed);
      } else if (starts_with_kxserver_prefix(trimmed)) {
        link = std::string(trimmed);
      } else if (trimmed.starts_with(kSchemePrefix)) {
        unknown_links.emplace_back(trimmed);
      } else if (auto path = command_line_document_path(trimmed)) {
        pending->paths.push_back(std::move(*path));
      }
    }
  }
  if (feishu) emit(shell, "feishu-callback", *feishu);
  if (link) store_and_emit_kxserver_invite(shell, states, *link);
  // Other links are not documents: the deep-link handler notes and drops them.
  for (const auto& other : unknown_links) handle_deep_link_payload(shell, states, other);
  emit(shell, "open-file-requested", nullptr);
  if (shell.window("main")) {
    (void)shell.show_window("main");
    (void)shell.focus_window("main");
  }
}

std::vector<std::string> take_pending_open_file_paths(PendingOpenFileState& state) {
  std::lock_guard lock(state.mu);
  return std::exchange(state.paths, {});
}

std::optional<std::string> take_pending_kxserver_invite(PendingKxserverInviteState& state) {
  std::lock_guard lock(state.mu);
  return std::exchange(state.url, std::nullopt);
}

}  // namespace kyv::shell_windows
