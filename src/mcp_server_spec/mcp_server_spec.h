// The records of a configured tool server: how it is reached (`McpServerSpec`
// with its `McpAuthSpec`) and the registry entry that holds one
// (`McpServerEntry`).
//
// Two readers: the strict one (stored files, command arguments; through the
// core typed decoder, so wrong types, a repeated key and a missing required
// key fail with the decoder's texts) and the loose `parse_mcp_spec` for
// configurations pasted or imported by the user, which never fails. No value
// is trimmed or normalised by either.
//
// The entry's written form is also its fingerprint elsewhere (the compact
// JSON text), so the writer's key order is part of the format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::commands {
class Router;
}

namespace kyv::mcp_servers {

struct McpAuthSpec {
  std::string auth_type = "none";          // "", "none", "bearer", "custom_header", "oauth2"
  std::optional<std::string> header_name;  // the header that carries the secret for "custom_header"

  bool operator==(const McpAuthSpec&) const = default;
};
KYV_RECORD(McpAuthSpec,
           KYV_FIELD(auth_type, "authType").or_default(),
           KYV_FIELD(header_name, "headerName"));

struct McpServerSpec {
  // "stdio" when the key is missing; the default spec of an entry without
  // "spec" has the empty type (see `McpServerEntry`).
  std::string type = "stdio";
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<std::string> url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<McpAuthSpec> auth;

  // Texts byte for byte, args in order, env and headers as maps.
  bool operator==(const McpServerSpec&) const = default;

  // Type first, then auth; one of five texts, naming the offending value as
  // it was given.
  Result<void> validate() const;
};
KYV_RECORD(McpServerSpec,
           KYV_FIELD(type, "type").or_default(),
           KYV_FIELD(command, "command").omit_if_none(),
           KYV_FIELD(args, "args").omit_if_none(),
           KYV_FIELD(env, "env").omit_if_none(),
           KYV_FIELD(cwd, "cwd").omit_if_none(),
           KYV_FIELD(url, "url").omit_if_none(),
           KYV_FIELD(headers, "headers").omit_if_none(),
           KYV_FIELD(auth, "auth").omit_if_none());

// The spec an entry without "spec" receives: the empty type, nothing else.
inline McpServerSpec default_entry_spec() {
  McpServerSpec spec;
  spec.type.clear();
  return spec;
}

struct McpServerEntry {
  std::string id;
  std::string name;
  McpServerSpec spec = default_entry_spec();
  bool enabled = false;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> homepage;
  std::optional<std::string> docs;
  std::optional<std::string> catalog_id;
  bool auth_configured = false;  // written only when true

  bool operator==(const McpServerEntry&) const = default;
};
KYV_RECORD(McpServerEntry,
           KYV_FIELD(id, "id"),
           KYV_FIELD(name, "name"),
           KYV_FIELD(spec, "spec").or_default(),
           KYV_FIELD(enabled, "enabled").or_default(),
           KYV_FIELD(description, "description").omit_if_none(),
           KYV_FIELD(tags, "tags").or_default(),
           KYV_FIELD(homepage, "homepage").omit_if_none(),
           KYV_FIELD(docs, "docs").omit_if_none(),
           KYV_FIELD(catalog_id, "catalogId").omit_if_none(),
           KYV_FIELD(auth_configured, "authConfigured").or_default());

// The loose reader: any JSON value gives a spec (see the header comment).
McpServerSpec parse_mcp_spec(const Json& value);

// Registers `validate_mcp_spec`.
void register_commands(commands::Router& router);

}  // namespace kyv::mcp_servers

namespace kyv::decode {

// A server record read into an entry starts from the record's own defaults
// ("stdio"), not from the entry's default record (the empty type).
template <>
struct Codec<mcp_servers::McpServerSpec> {
  using Spec = mcp_servers::McpServerSpec;
  using Indices = std::make_index_sequence<std::remove_cvref_t<decltype(record_desc_v<Spec>)>::size>;

  static std::string expected() { return "struct " + std::string(record_desc_v<Spec>.name); }
  static Result<void> read(const Json& v, Spec& out) {
    out = Spec{};
    if (v.is_object()) return detail::read_record_object(v, record_desc_v<Spec>, out, Indices{});
    if (v.is_array()) return detail::read_record_array(v, record_desc_v<Spec>, out, Indices{});
    return fail(invalid_type(v, expected()));
  }
  static Json write(const Spec& v) { return detail::write_record(v, record_desc_v<Spec>, Indices{}); }
};

// The entry reads like any record; its writer leaves "authConfigured" out
// unless it is true.
template <>
struct Codec<mcp_servers::McpServerEntry> {
  using Entry = mcp_servers::McpServerEntry;
  using Indices = std::make_index_sequence<std::remove_cvref_t<decltype(record_desc_v<Entry>)>::size>;

  static std::string expected() { return "struct " + std::string(record_desc_v<Entry>.name); }
  static Result<void> read(const Json& v, Entry& out) {
    if (v.is_object()) return detail::read_record_object(v, record_desc_v<Entry>, out, Indices{});
    if (v.is_array()) return detail::read_record_array(v, record_desc_v<Entry>, out, Indices{});
    return fail(invalid_type(v, expected()));
  }
  static Json write(const Entry& v) {
    Json out = detail::write_record(v, record_desc_v<Entry>, Indices{});
    if (!v.auth_configured) out.erase("authConfigured");
    return out;
  }
};

}  // namespace kyv::decode
