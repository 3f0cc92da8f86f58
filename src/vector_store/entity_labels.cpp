#include "vector_store/entity_labels.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

namespace {
constexpr std::string_view kEntityConcept = "实体概念";
}  // namespace

bool is_doc_card_path(std::string_view path) {
  return path.size() >= 11 && path.starts_with("semantic/d-") && path.ends_with(".md");
}

bool is_topic_card_path(std::string_view path) { return path.size() >= 11 && path.starts_with("semantic/t-"); }

std::optional<std::string> entity_id_from_entity_path(std::string_view path) {
  if (path.size() < 9 || !path.starts_with("entities/") || !path.ends_with(".json")) return std::nullopt;
  auto last = path.substr(path.rfind('/') + 1);
  if (last.ends_with(".json")) last.remove_suffix(5);
  auto id = utf8::trim(last);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> entity_display_handle(std::string_view path) {
  auto hash = path.find('#');
  auto base = path.substr(0, hash);
  auto suffix = hash == std::string_view::npos ? std::string_view() : path.substr(hash);
  auto id = entity_id_from_entity_path(base);
  if (!id) return std::nullopt;
  return fmt::format("entity:{}{}", *id, suffix);
}

std::string entity_citation_label(std::string_view path, std::string_view text) {
  auto first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = utf8::trim(first);
  constexpr std::string_view kEntityPrefix = "实体：";
  if (first.starts_with(kEntityPrefix)) {
    auto rest = utf8::trim(first.substr(kEntityPrefix.size()));
    if (!rest.empty()) return fmt::format("{}：{}", kEntityConcept, rest);
  }
  auto handle = entity_display_handle(path);
  if (!handle) return std::string(kEntityConcept);
  return entity_citation_label_from_handle(*handle);
}

std::string entity_citation_label_from_handle(std::string_view handle) {
  if (handle.starts_with("entity:")) handle.remove_prefix(7);
  handle = handle.substr(0, handle.find('#'));
  handle = utf8::trim(handle);
  if (handle.starts_with("entity-")) handle.remove_prefix(7);
  handle = utf8::trim(handle);
  if (handle.empty()) return std::string(kEntityConcept);
  return fmt::format("{}：{}", kEntityConcept, handle);
}

}  // namespace kyv::vector_store
