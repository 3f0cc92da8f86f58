// The Markdown chunker: cuts a text into chunks of at most `max` characters
// (Unicode scalar values) for embedding, knowing only fenced code blocks,
// paragraphs separated by empty lines, lines and sentence-ending
// punctuation. Consecutive chunks of running text share an overlap.
//
// Every function is pure and deterministic. What callers may rely on:
// every chunk has a non-white-space character and at most `max` characters;
// chunks follow the order of the text; an empty or blank text, or max = 0,
// gives no chunks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::md_embed_chunk {

struct EmbedChunk {
  std::string text;
  size_t start_char_offset = 0;  // characters before the chunk in the text with "\r\n" made "\n"
};

std::vector<std::string> chunk_markdown_for_embed(std::string_view text, size_t max, size_t overlap);
std::vector<EmbedChunk> chunk_markdown_with_offsets(std::string_view text, size_t max, size_t overlap);

// The last n characters of the text (all of it when shorter).
std::string overlap_tail(std::string_view text, size_t n);
// Windows of at most `max` characters; each next window starts max(start + 1,
// end − min(max − 1, overlap)). Blank windows are dropped.
std::vector<std::string> hard_split_with_overlap(std::string_view text, size_t max, size_t overlap);

}  // namespace kyv::md_embed_chunk
