// The technical cards' entries in the vector index: one path "{id}.md"
// under the reserved source id "__tech_cards__" per published card whose
// text reads and whose state is not replaced. Drafts are never indexed.
// Indexing runs in the caller's own task (it waits on embedding requests),
// after the caller has released the card's lock.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "tc/store.h"

namespace kyv::tc {

inline constexpr std::string_view kTechCardsSourceId = "__tech_cards__";

// The lines that stand for a card in the index, joined by "\n".
std::string build_index_text(std::string_view card_id, const TechCardFrontmatter& frontmatter, std::string_view body);

// Indexes one whole card text (or removes it when the card is replaced).
Result<void> sync_card_index(const AppHandle& app, std::string_view card_id, std::string_view card_text);
// Brings one card's entry in line with its published file (removed when
// there is none).
Result<void> reconcile_tech_card_vector_index(const AppHandle& app, std::string_view card_id);
// Indexes the built-in card when its published file exists.
Result<void> sync_builtin_tech_card_indexes(const AppHandle& app);

// Reconciles every published card, once per process: the first caller sets
// the flag and sweeps; later callers (and concurrent ones) return at once.
// Failures end the sweep or skip a card quietly.
void run_tech_card_index_sweep_once(const AppHandle& app);
// Clears the once-flag (tests only).
void reset_tech_card_index_sweep_for_tests();

}  // namespace kyv::tc
