// Names under which entity hits are shown and cited.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyv::vector_store {

// "entities/<id>.json" → id (trimmed); nothing for any other path.
std::optional<std::string> entity_id_from_entity_path(std::string_view path);
// "entity:<id><#suffix>" for an entity card path (with an optional "#…"
// suffix), else nothing.
std::optional<std::string> entity_display_handle(std::string_view path);
// "实体概念：<name>" from the hit text's opening "实体：" line, else from the
// path's handle, else "实体概念".
std::string entity_citation_label(std::string_view path, std::string_view text);
std::string entity_citation_label_from_handle(std::string_view handle);

}  // namespace kyv::vector_store
