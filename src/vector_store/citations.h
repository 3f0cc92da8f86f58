// Footnote citations "[^N]" of answers: the appendix the knowledge tools
// give the model, and the rewrite of an answer's definitions and sources
// list from the request's citation registry just before it is emitted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

// Rebuilds the sources list from the request's registry: its numbered
// objects first, then the web sources that are not among them.
void rag_finalize_sources_for_emit(std::string_view request_id, Json& sources);

// The heading, the instruction and one definition line per numbered hit.
std::string format_citation_footnote_appendix(const std::vector<std::pair<uint64_t, ChunkHit>>& hits);

// Installs the preparation below into the chat client's answer-done path.
void install_citation_hooks();

namespace rag_citation_enrich {

struct SplitDefinitions {
  std::string body;
  std::map<uint64_t, std::string> definitions;
};

SplitDefinitions split_footnote_definitions(std::string_view text);
std::set<uint64_t> collect_footnote_refs_in_text(std::string_view text);
std::optional<uint64_t> source_citation_num(const Json& source);
// Appends pending media, then (citations on, registry not empty) rewrites
// the definitions and rebuilds the sources list.
void rag_prepare_answer_and_sources_for_emit(std::string_view request_id, std::string& answer, Json& sources);

}  // namespace rag_citation_enrich

}  // namespace kyv::vector_store
