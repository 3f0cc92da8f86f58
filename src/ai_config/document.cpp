#include "ai_config/document.h"

#include "core/json_parse.h"

namespace kyv::ai_config {

std::string default_tts_voice() { return "zh-CN-XiaoyiNeural"; }
std::string default_tts_format() { return "mp3"; }

Result<AiDefaults> parse_ai_config(std::string_view text) { return decode::decode_text<AiDefaults>(text); }

Result<AiDefaults> read_ai_config(const Json& value) { return decode::decode<AiDefaults>(value); }

Json ai_config_to_json(const AiDefaults& config) { return decode::to_json(config); }

std::string ai_config_to_text(const AiDefaults& config) { return dump_compact(ai_config_to_json(config)); }

}  // namespace kyv::ai_config
