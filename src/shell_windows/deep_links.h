// Links and documents handed to the program from outside: kyveditor:// URLs,
// files opened with the program, and the arguments of a second launch. They
// become the events "feishu-callback", "kxserver-invite-deeplink" and
// "open-file-requested" and the two pending stores.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_state.h"
#include "shell_windows/pending.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::shell_windows {

inline constexpr std::string_view kSchemePrefix = "kyveditor://";
inline constexpr std::string_view kFeishuCallbackPrefix = "kyveditor://feishu-callback";
// Tried in this order.
inline constexpr std::string_view kKxserverPrefixes[] = {
    "kyveditor://kxserver/content-invite",
    "kyveditor://kxserver/invite",
    "kyveditor://kxserver/open-doc",
};

// The URL in a deep-link payload: the trimmed text when it starts with the
// prefix; else, when the text is JSON, a string starting with the prefix or
// the first such string of an array.
std::optional<std::string> extract_prefixed_deep_link_url(std::string_view payload, std::string_view prefix);

// Stores the link as the pending invite (when that state is managed) and
// announces it with "kxserver-invite-deeplink".
void store_and_emit_kxserver_invite(platform::Shell& shell, ManagedStates& states, const std::string& link);

// One payload of the deep-link source (a URL, or JSON: a URL string or a
// list of them).
void handle_deep_link_payload(platform::Shell& shell, ManagedStates& states, std::string_view payload);

// URLs the system asked the program to open (documents as file:// URLs).
void handle_opened_urls(platform::Shell& shell, ManagedStates& states, const std::vector<std::string>& urls);

// The arguments of a second launch, handed over by the single-instance
// channel.
void handle_second_instance(platform::Shell& shell, ManagedStates& states, const std::vector<std::string>& args);

// Whether an argument is a document path by its extension (md, markdown, txt
// in any case; a text without "." is its own extension), after leading
// "file://" repetitions are removed; the path when it is.
std::optional<std::string> command_line_document_path(std::string_view arg);

// The front end's reads: the queued paths (the store left empty) and the
// pending link (cleared).
std::vector<std::string> take_pending_open_file_paths(PendingOpenFileState& state);
std::optional<std::string> take_pending_kxserver_invite(PendingKxserverInviteState& state);

}  // namespace kyv::shell_windows
