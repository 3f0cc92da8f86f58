// Keeping the chunk table in step when documents go away or move: removal of
// a whole source, re-pointing after a rename, and clearing every chunk.
// (Removal of single paths is `rag_remove_paths`, index_writer.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "vector_store/index_writer.h"

namespace kyv::vector_store {

// Deletes every chunk of the source, the "__memory__" rows of its registered
// document cards, and the registrations. Fingerprints and card files stay.
Result<void> rag_remove_by_source(const AppHandle& app, const std::string& source_id);

struct RepointCounts {
  uint32_t chunks_updated = 0;
  uint32_t identities_updated = 0;
  uint32_t entity_files_updated = 0;
  uint32_t semantic_cards_updated = 0;
};
Json to_json(const RepointCounts& c);

// Moves the rows, document identities, entity references and card titles of
// a renamed file (or, with |subtree|, a folder and everything below it) from
// the old to the new normalised path, without re-embedding. Identities and
// rows move in one immediate transaction; entity cards and card titles after
// it. Paths equal after normalisation answer zeros without opening the
// database.
Result<RepointCounts> rag_repoint_after_rename(const AppHandle& app, const std::string& source_id,
                                               const std::string& old_path, const std::string& new_path,
                                               bool subtree);

// The chunk text after its row moved from |row_path| to |new_path|: a leading
// title header, or library-labelled header, naming the row's path is
// rewritten to name the new one; any other text gives nothing.
std::optional<std::string> repoint_chunk_text(std::string_view text, std::string_view row_path,
                                              std::string_view new_path);

// The steps of clearing, replaceable so that tests can make each one fail.
struct ClearChunksSteps {
  std::function<Result<void>(sqlite::Connection&)> delete_all;
  std::function<Result<void>(sqlite::Connection&)> repair_fts;
  std::function<Result<void>(sqlite::Connection&)> rebuild;
};
ClearChunksSteps default_clear_chunks_steps();

// Deletes every chunk row; a malformed database is repaired once (the
// full-text index re-created) and, if still malformed, the chunk table is
// rebuilt once. `file_index_meta`, cards and identities are untouched.
Result<void> rag_clear_all_chunks(const AppHandle& app, const ClearChunksSteps& steps = default_clear_chunks_steps());

}  // namespace kyv::vector_store
