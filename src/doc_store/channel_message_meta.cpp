#include "doc_store/channel_message_meta.h"

#include "core/json_util.h"

namespace kyv::channel_message_page {

std::string raw_message_id_from_meta(const std::optional<std::string>& meta) {
  if (!meta) return {};
  auto parsed = json_util::parse_object_text(*meta);
  if (!parsed) return {};
  for (const char* key : {"rawMessageId", "raw_message_id"})
    if (auto id = json_util::trimmed_text_member(*parsed, key)) return *id;
  return {};
}

}  // namespace kyv::channel_message_page
