// inbound_video_data_url: a video received from a chat channel as a data: URL
// with a best-guess MIME type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyv::inbound_video_data_url {

// "video/mp4", "video/webm" or "video/quicktime". A declared type decides only
// when it starts with one of those three (parameters after ";" dropped, case
// ignored); otherwise an "ftyp" box gives mp4, an EBML header webm, and
// anything else mp4. QuickTime is therefore reported only when declared.
std::string_view sniff_video_mime(std::string_view bytes, std::optional<std::string_view> declared_mime);

// "data:{mime};base64,{standard padded Base64}". No size limit: callers bound
// what they pass.
std::string video_bytes_to_data_url(std::string_view bytes, std::optional<std::string_view> declared_mime);

}  // namespace kyv::inbound_video_data_url
