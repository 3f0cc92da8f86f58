// Whether a turn keeps the lean boot layer of its system prompt for its whole
// life, or swaps in the full layer after its first tool round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::rag_boot_layer {

enum class BootStayMode { Off, On, Auto };

inline constexpr uint64_t kStayWindowChars = 180'000;

// KYV_RAG_BOOT_STAY trimmed, ASCII lower case: "1"/"on"/"true" on,
// "0"/"off"/"false" off, anything else (also "yes", unset) auto.
BootStayMode boot_stay_mode_from_env();
std::string_view mode_name(BootStayMode mode);

// The decision from its inputs: off never stays, on always; auto stays when
// the model's lower-cased name contains a lower-cased entry of the
// comma-separated list, or when the window has at least 180,000 characters.
// No model: no stay.
bool stay_decision(BootStayMode mode, const std::optional<std::string>& model, std::string_view model_list,
                   uint64_t window_chars);

// With the routed model and window of the capability the turn needs (vision
// when it carries images) and KYV_RAG_BOOT_STAY_MODELS.
bool should_stay_on_boot_layer(const doc_store::AppHandle& app, bool has_images);

}  // namespace kyv::rag_boot_layer
