// Loading and saving the AI configuration document: the only way the system
// reads and writes the setting "ai.config". Nothing is cached: every load
// reads, parses and normalises the stored text again, so a saved document
// applies to the next model call anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ai_config/document.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::ai_config {

using doc_store::AppHandle;

inline constexpr const char* kAiConfigKey = "ai.config";

// The stored document, normalised. Without one, builds it from the legacy
// single-connection settings, normalises and stores it. A stored document
// that still names the legacy default location is written back fixed.
Result<AiDefaults> ensure_ai_config_initialized(const AppHandle& app);
// Stores the document as compact JSON under "ai.config".
Result<void> save_ai_config(const AppHandle& app, const AiDefaults& config);
// Normalises and stores what the interface sent; returns what was stored.
Result<AiDefaults> ai_config_set(const AppHandle& app, AiDefaults config);
// The starting point offered to the interface; not normalised.
AiDefaults default_ai_config();
// The legacy setting "context_window_k", clamped to 32..2048; 500 when absent
// or unreadable.
uint32_t legacy_context_window_k_value(const AppHandle& app);
// The retry policy in force for the chat-completions client: bounded, with a
// stored 0 retries read as 3.
AiHttpRetryPolicy ai_http_retry_policy(const AppHandle& app);

// ---- keys at the command boundary ----------------------------------------------
// API keys never leave the process whole. Answers carry masked keys; a masked
// key sent back for an unchanged connection stands for the stored key.

// "" stays ""; 8 or more characters become "••••" and the last 4; shorter "••••".
std::string mask_api_key(const std::string& key);
// Whether the text has the form `mask_api_key` gives a non-empty key.
bool is_masked_api_key(const std::string& key);
// The document as JSON with every apiKey masked.
Json masked_ai_config_json(const AiDefaults& config);
// A stored setting value as shown to the interface: for "ai.config", every
// "apiKey" text member at any depth masked, and a stored document that is not
// a JSON object refused with "AI 配置解析失败: {}" (a key inside it is never
// shown); other keys unchanged.
Result<std::optional<std::string>> masked_setting_value(const std::string& key,
                                                        const std::optional<std::string>& value);
// Replaces masked keys with the stored key of the connection with the same id
// and base address. A masked key that matches no stored connection is refused,
// so a stored key is never sent to a new host.
Result<void> restore_masked_api_keys(const AppHandle& app, AiDefaults& config);
// A setting value sent through the settings commands, made safe to store:
// for "ai.config", masked keys are swapped back for the stored ones (as
// `restore_masked_api_keys` does for connections; any other "apiKey" member
// by its place in the stored document), and a masked key that cannot be
// restored is refused; text that is not a JSON object is refused with
// "AI 配置解析失败: {}". Other keys pass unchanged.
Result<std::string> restore_masked_setting_value(const AppHandle& app, const std::string& key,
                                                 const std::string& value);
// Installs the two functions above as the settings commands' display and
// prepare hooks of the library store.
void install_setting_hooks();
// The key to use with a base address: the given one, or for a masked one the
// stored key of the connection with the same base address.
Result<std::string> resolve_masked_api_key(const AppHandle& app, const std::string& base_url,
                                           const std::string& api_key);

}  // namespace kyv::ai_config
