#include "role_config/role_def.h"

#include "core/utf8.h"
#include "shell_common/style_config.h"

namespace kyv::role_config {

Result<void> require_stored_object(const Json& value, std::string_view record_name) {
  if (!value.is_object()) return fail(decode::invalid_type(value, fmt::format("struct {}", record_name)));
  return ok();
}

Result<RoleDefFile> read_stored_role(const Json& value) {
  KYV_TRY_VOID(require_stored_object(value, "RoleDefFile"));
  if (auto it = value.find("orchestrationContract"); it != value.end() && !it->is_null()) {
    KYV_TRY_VOID(require_stored_object(*it, "RoleOrchestrationContract"));
  }
  return decode::decode<RoleDefFile>(value);
}

Result<std::vector<RoleDefFile>> parse_stored_roles(std::string_view text) {
  KYV_TRY(Json root, parse_json(text));
  if (!root.is_array()) return fail(decode::invalid_type(root, "a sequence"));
  std::vector<RoleDefFile> roles;
  roles.reserve(root.size());
  for (const Json& element : root) {
    KYV_TRY(RoleDefFile role, read_stored_role(element));
    roles.push_back(std::move(role));
  }
  return roles;
}

Json role_def_file_json(const RoleDefFile& role) { return decode::to_json(role); }

SortedJson role_def_file_sorted(const RoleDefFile& role) { return to_sorted(role_def_file_json(role)); }

std::string pretty_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view t = utf8::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string debug_text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + decode::quoted(items[i]);
  return out + "]";
}

std::string resolved_style_id(std::string_view style_id) { return style_config::resolve_style(style_id).style_id; }

}  // namespace kyv::role_config
