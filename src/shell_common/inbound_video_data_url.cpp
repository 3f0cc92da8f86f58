#include "shell_common/inbound_video_data_url.h"

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/utf8.h"

namespace kyv::inbound_video_data_url {

namespace {
constexpr std::string_view kMp4 = "video/mp4";
constexpr std::string_view kWebm = "video/webm";
constexpr std::string_view kQuickTime = "video/quicktime";
}  // namespace

std::string_view sniff_video_mime(std::string_view bytes, std::optional<std::string_view> declared_mime) {
  if (declared_mime) {
    std::string_view essence = utf8::trim(*declared_mime);
    essence = utf8::trim(essence.substr(0, essence.find(';')));
    const std::string lower = utf8::to_ascii_lower(essence);
    for (auto known : {kMp4, kWebm, kQuickTime})
      if (lower.starts_with(known)) return known;
  }
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") return kMp4;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\x1A\x45\xDF\xA3", 4)) return kWebm;
  return kMp4;
}

std::string video_bytes_to_data_url(std::string_view bytes, std::optional<std::string_view> declared_mime) {
  return fmt::format("data:{};base64,{}", sniff_video_mime(bytes, declared_mime), encoding::base64_encode(bytes));
}

}  // namespace kyv::inbound_video_data_url
