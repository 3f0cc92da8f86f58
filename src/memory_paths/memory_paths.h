// Paths of the memory directory and of library documents as memory keys
// them: the normal form of relative paths, their mapping after a rename, and
// the stable identities of documents (table `doc_identities`).
//
// Low enough for the index writer to include; the memory subsystem builds its
// card stores on top of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"

namespace kyv::memory {

// Backslashes become "/", then every leading "/" is removed; nothing else
// changes (no trimming, no case folding, no "." or ".." handling).
std::string normalize_rel_path(std::string_view path);

// <app data>/memory; creates nothing.
Result<std::filesystem::path> memory_root_dir(const doc_store::AppHandle& app);

// Milliseconds since the Unix epoch (0 before it).
int64_t now_millis();
// The same as decimal text ("0" before the epoch): the stamp form of the
// memory stores, which compare stamps as text.
std::string now_iso();

// Creates the folder and its parents; an existing folder is success.
Result<void> ensure_dir(const std::filesystem::path& dir);
// <app data>/memory/semantic, created when missing.
Result<std::filesystem::path> semantic_dir(const doc_store::AppHandle& app);

// 16 hex digits of SipHash-1-3 (zero keys) over the text and one 0xFF byte.
std::string topic_short_id(std::string_view text);
// The card file of a key: kind "topic" → t-{topic_short_id}.md, kind "doc" →
// d-{key without "doc-"}.md, any other kind → card-{key}.md, inside
// memory/semantic (created when missing).
Result<std::filesystem::path> semantic_card_file(const doc_store::AppHandle& app, std::string_view key,
                                                 std::string_view kind);
// True for "semantic/d-…" or "semantic/t-…" (ASCII case ignored) ending in
// ".md", at least 11 bytes long.
bool is_semantic_card_rel_path(std::string_view rel);
// The body of a card file: the text after its front matter
// ("---\n…\n---\n\n"), or the whole text when it has none.
std::string_view semantic_card_body(std::string_view file_text);

// An excerpt of a document for card generation: cleaned for indexing, cut
// into sections at "# ", "## " and "### " headings, each section given an
// equal share (at least 200) of |max_chars| characters.
std::string snippet_for_card(std::string_view text, size_t max_chars);

// The new path of a stored path after |old_path| was renamed to |new_path|
// (both already normal): the stored path (normalised) equal to the old one
// gives the new one; with |subtree|, a path below "old/" keeps its rest under
// the new path; anything else gives nothing. Byte-exact, case-sensitive.
std::optional<std::string> map_rel_path_after_repoint(std::string_view path, std::string_view old_path,
                                                      std::string_view new_path, bool subtree);

// "doc-" + 16 hex digits of SipHash-1-3 (zero keys) over
// source id, 0xFF, normalised path, 0xFF.
std::string make_doc_identity(std::string_view source_id, std::string_view rel_path);

// The identity whose latest path is the (normalised) path, created with
// INSERT OR IGNORE when there is none.
Result<std::string> doc_identity_for_path(const doc_store::AppHandle& app, const std::string& source_id,
                                          const std::string& rel_path);

struct DocIdentityMove {
  std::string id;
  std::string old_path;
  std::string new_path;
};
struct DocIdentityRepoint {
  uint32_t moved = 0;
  std::vector<DocIdentityMove> moves;  // table scan order
};

// On the caller's connection and transaction: moves the latest path of every
// identity of the source that the rename concerns. The first failing UPDATE
// ends the pass (the caller rolls back).
Result<DocIdentityRepoint> doc_identity_repoint_latest_paths_after_rename_conn(sqlite::Connection& conn,
                                                                              const std::string& source_id,
                                                                              const std::string& old_path,
                                                                              const std::string& new_path,
                                                                              bool subtree);

}  // namespace kyv::memory
