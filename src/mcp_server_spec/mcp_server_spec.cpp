#include "mcp_server_spec/mcp_server_spec.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::mcp_servers {
namespace {

bool blank(const std::optional<std::string>& text) { return !text || utf8::trim(*text).empty(); }

std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::map<std::string, std::string>> string_map_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    if (is_json_mark_key(entry.key()) || !entry->is_string()) continue;
    out[entry.key()] = entry->get<std::string>();
  }
  return out;
}

}  // namespace

Result<void> McpServerSpec::validate() const {
  if (type == "stdio" || type.empty()) {
    if (blank(command)) return fail("stdio 类型必须填写 command");
  } else if (type == "http" || type == "sse" || type == "streamable-http") {
    if (blank(url)) return fail(fmt::format("{} 类型必须填写 url", type));
  } else {
    return fail(fmt::format("不支持的类型: {}（支持 stdio/http/sse/streamable-http）", type));
  }
  if (auth) {
    const std::string& method = auth->auth_type;
    if (method == "custom_header") {
      if (blank(auth->header_name)) return fail("custom_header 认证必须填写 header_name");
    } else if (!method.empty() && method != "none" && method != "bearer" && method != "oauth2") {
      return fail(fmt::format("不支持的认证方式: {}", method));
    }
  }
  return ok();
}

McpServerSpec parse_mcp_spec(const Json& value) {
  McpServerSpec spec;
  if (!value.is_object()) return spec;
  if (auto type = string_member(value, "type")) spec.type = std::move(*type);
  spec.command = string_member(value, "command");
  spec.cwd = string_member(value, "cwd");
  spec.url = string_member(value, "url");
  if (auto it = value.find("args"); it != value.end() && it->is_array()) {
    std::vector<std::string> args;
    for (const Json& element : *it)
      if (element.is_string()) args.push_back(element.get<std::string>());
    spec.args = std::move(args);
  }
  spec.env = string_map_member(value, "env");
  spec.headers = string_map_member(value, "headers");
  if (auto it = value.find("auth"); it != value.end()) {
    auto auth = decode::decode<McpAuthSpec>(*it);
    spec.auth = auth ? std::move(*auth) : McpAuthSpec{};
  }
  return spec;
}

}  // namespace kyv::mcp_servers
