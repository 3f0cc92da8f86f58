#include "memory_records/entity_card.h"

#include <fmt/format.h>

#include <charconv>

#include "core/json_parse.h"

namespace kyv::memory {

namespace {

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column (1-based, columns counted in bytes) of the last character
// of the value: where a reader that consumed the whole value stands.
TextPosition end_of_value(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t'))
    --end;
  TextPosition at;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 0;
    } else {
      ++at.column;
    }
  }
  return at;
}

// The parser names the place of a syntax error as "at line L, column C".
std::optional<TextPosition> position_in_parser_message(std::string_view message) {
  const auto line_at = message.find("at line ");
  if (line_at == std::string_view::npos) return std::nullopt;
  const auto column_at = message.find(", column ", line_at);
  if (column_at == std::string_view::npos) return std::nullopt;
  TextPosition at;
  const char* line_begin = message.data() + line_at + 8;
  const char* column_begin = message.data() + column_at + 9;
  if (std::from_chars(line_begin, message.data() + column_at, at.line).ec != std::errc()) return std::nullopt;
  if (std::from_chars(column_begin, message.data() + message.size(), at.column).ec != std::errc())
    return std::nullopt;
  return at;
}

std::string with_position(std::string message, TextPosition at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

}  // namespace

std::string entity_card_to_compact(const EntityCard& card) { return dump_compact(decode::to_json(card)); }

std::string entity_card_to_indented(const EntityCard& card) {
  return decode::to_json(card).dump(2, ' ', false, Json::error_handler_t::replace);
}

SortedJson entity_card_to_value(const EntityCard& card) { return SortedJson(decode::to_json(card)); }

Json entity_card_to_json(const EntityCard& card) { return decode::to_json(card); }

Result<EntityCard> entity_card_from_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) {
    const auto at = position_in_parser_message(parsed.error()).value_or(end_of_value(text));
    return fail(with_position(parsed.error(), at));
  }
  EntityCard card;
  if (auto read = decode::decode_into(*parsed, card); !read) return fail(with_position(read.error(), end_of_value(text)));
  return card;
}

Result<EntityCard> entity_card_from_value(const Json& value) { return decode::decode<EntityCard>(value); }

Json to_json(const EntityListItem& item) { return decode::to_json(item); }
Json to_json(const EntityPendingItem& item) { return decode::to_json(item); }
Json to_json(const MemoryConceptCandidateItem& item) { return decode::to_json(item); }

}  // namespace kyv::memory
