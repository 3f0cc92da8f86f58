// Whether a text that a chat platform hands over is a person's name or only
// an id or technical title, and the message body of an inbound text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::channel_archive {

// "ou_", "on_" or "oc_" (lower case, at the start) followed by a tail that is
// shortened for display ("…" or "...") or is at least six bytes of ASCII
// letters, digits and "_".
bool is_probable_feishu_style_opaque_title(std::string_view text);

// Empty, an opaque id, or beginning (ASCII case ignored) with a transport
// prefix such as "feishu:".
bool is_probable_channel_technical_title(std::string_view text);

// Non-blank, not "assistant" (any case), neither opaque nor technical.
bool is_human_channel_display_name(std::string_view name);

// The trimmed text after the last "】" when that is non-empty; otherwise the
// whole trimmed text.
std::string strip_inbound_display_tail(std::string_view text);

// The first line of the speaker block that the channel handlers put before a
// sender's message, and the line that ends its fields.
inline constexpr std::string_view kSpeakerBlockMarker = "【发话人·系统注入】";
inline constexpr std::string_view kSessionRoleMarker = "【会话角色·系统说明】";

// The field lines of the speaker block that starts the text (leading white
// space aside): the lines after the marker line, a "\r" before "\n" dropped,
// up to the first empty line or role line, within the first 40 lines. None
// when the text does not start with the block. Lines after the block are the
// sender's own words and are never returned.
std::optional<std::vector<std::string>> speaker_block_lines(std::string_view text);

}  // namespace kyv::channel_archive
