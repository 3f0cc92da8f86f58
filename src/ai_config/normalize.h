// Checking and tidying an AI configuration document before it is stored or
// used. Pure functions of their input: nothing is read or written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_config/document.h"
#include "core/result.h"

namespace kyv::ai_config {

// Trims every text the user typed, guarantees the built-in embedding
// connection, moves connections off the legacy default location, checks that
// every route names an enabled connection and a model, fills the defaults of
// the optional routes and bounds the retry policy. The first failing check's
// text is the error; checks run connection by connection, then chat,
// embedding, vision, speech-to-text, text-to-speech, memory.
Result<AiDefaults> normalize_ai_config(AiDefaults config);

Result<AiTtsRouteConfig> normalize_optional_tts(const std::vector<AiEndpoint>& endpoints, AiTtsRouteConfig tts);
Result<AiMemoryRouteConfig> normalize_optional_memory(const std::vector<AiEndpoint>& endpoints,
                                                      AiMemoryRouteConfig memory);
AiHttpRetryPolicy clamp_http_retry_policy(AiHttpRetryPolicy policy);

// True when the address (trimmed, trailing "/" removed) is the legacy default
// location, with or without "/v1".
bool is_legacy_default_ai_base_url(std::string_view base_url);
// The address trimmed and without trailing "/", or the default location in
// place of a legacy one.
std::string rewrite_legacy_default_ai_base_url(std::string_view base_url);

// Unicode white space trimmed at both ends, then every trailing "/" removed.
std::string trim_base_url(std::string_view base_url);
// Whether the text holds any Unicode white-space character.
bool contains_whitespace(std::string_view text);
// Whether the text begins with "http://" or "https://" (lower case only).
bool has_http_scheme(std::string_view text);

}  // namespace kyv::ai_config
