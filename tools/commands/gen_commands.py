#!/usr/bin/env python3
"""Generates the command table from the design documents.

Usage: gen_commands.py --docs DIR [--check] [--report]

Reads the Markdown design documents in DIR and writes:
  tools/commands/commands.json       the committed data file, one record per command
  src/commands/command_table.h/.cpp  the C++ table the router is built on

--check regenerates in memory and fails when the committed files differ;
--report prints every key's type and the phrase it was read from.

The command list (names, modes, owners, argument keys and which keys are
optional) comes from the main command table. Each key's type comes from the
command's own row where it has one, otherwise from the sentences of the owning
subsystem that name the command and its keys; TYPE_CHOICES below settles the
keys that no document types.
"""

import argparse
import glob
import json
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# ---------------------------------------------------------------------------
# Type vocabulary.
#
# A type is a dict {"type": kind, ...}: kinds string, bool, u8..u64, usize,
# i32, i64, f32, f64, json, list (with "of"), map (with "of"), record and enum
# (with "name").

def scalar(kind):
    return {"type": kind}


def record(name):
    return {"type": "record", "name": name}


def enum(name):
    return {"type": "enum", "name": name}


def list_of(t):
    return {"type": "list", "of": t}


def map_of(t):
    return {"type": "map", "of": t}


def type_text(t):
    k = t["type"]
    if k in ("list", "map"):
        return f"{k}<{type_text(t['of'])}>"
    if k in ("record", "enum"):
        return f"{k} {t['name']}"
    return k


# Keys whose type no document states, or states only in prose that the phrase
# reader cannot settle. (command, key) -> type. Each is the evident type from
# what the command does with the key.
S, B = scalar("string"), scalar("bool")
TYPE_CHOICES = {
    # Named only as "text" or by what they hold.
    ("agent_compress_context", "content"): S,
    ("agent_report_outline", "planId"): S,
    ("agent_report_outline", "originalQuestion"): S,
    ("agent_report_outline", "researchContext"): S,
    ("agent_plan_recommendation_report", "planId"): S,
    ("agent_plan_recommendation_report", "regressionReportPath"): S,
    ("agent_plan_recommendation_report_write", "planId"): S,
    ("agent_plan_recommendation_report_write", "regressionReportPath"): S,
    ("agent_plan_recommendation_report_write", "outputPath"): S,
    ("channel_provider_install_zip", "sourcePath"): S,
    ("channel_provider_set_enabled", "providerId"): S,
    ("channel_provider_set_enabled", "enabled"): B,
    ("channel_provider_status", "providerId"): S,
    ("channel_provider_uninstall", "pluginId"): S,
    ("channel_provider_uninstall", "version"): S,
    ("feishu_channel_restart", "channelId"): S,
    ("feishu_channel_self_check", "channelId"): S,
    ("import_mcp_with_install", "jsonText"): S,
    ("import_mcp_from_text", "jsonText"): S,
    ("clear_mcp_server_secret", "id"): S,
    ("get_mcp_server_secret_status", "id"): S,
    ("set_mcp_server_secret", "id"): S,
    ("set_mcp_server_secret", "value"): S,
    ("mcp_oauth_cancel", "id"): S,
    ("mcp_oauth_complete_manual", "id"): S,
    ("mcp_oauth_complete_manual", "code"): S,
    ("mcp_oauth_complete_manual", "state"): S,
    ("mcp_oauth_login_start", "id"): S,
    ("mcp_oauth_logout", "id"): S,
    ("mcp_oauth_status", "id"): S,
    ("external_tools_open_plugin_config", "pluginId"): S,
    ("scrape_url", "url"): S,
    ("scrape_url", "waitMs"): scalar("u64"),
    ("scrape_urls", "urls"): list_of(S),
    ("scrape_urls", "waitMs"): scalar("u64"),
    ("prefetch_favicon_proxy", "urls"): list_of(S),
    # Named as one of four state words; the owner's function takes the
    # enumeration `TechCardState`.
    ("update_tech_card_status", "state"): enum("TechCardState"),
    # Records named in the owner's prose next to an untyped key.
    ("rag_ask_unified", "cursorContext"): record("CursorContext"),
    ("rag_comment_ask", "cursorContext"): record("CursorContext"),
    ("directory_list", "filter"): record("DirectoryFilter"),
    ("mcp_start_server", "server"): record("McpServerEntry"),
    ("mcp_restart_server", "server"): record("McpServerEntry"),
    ("browser_session_receive_download", "payload"): record("ReceiveSessionDownloadPayload"),
    ("external_tools_set_plugin_config", "fields"): list_of(record("PluginConfigField")),
    ("entity_create", "attributes"): map_of(scalar("json")),
    # Stated in the owner's running text ("Input `limit`: ...") far from the
    # command's name.
    ("memory_backfill_topics_for_sessions", "limit"): scalar("u32"),
    ("memory_compact_large_sessions", "maxBytes"): scalar("u64"),
    # The passage that names this key types the estimate's result records.
    ("device_backup_estimate", "layers"): list_of(S),
}

# ---------------------------------------------------------------------------
# Reading the documents.


def read_docs(docs):
    files = sorted(glob.glob(os.path.join(docs, "*.md")))
    if not files:
        sys.exit(f"no documents found in {docs}")
    texts = {}
    for f in files:
        with open(f, encoding="utf-8") as fh:
            texts[os.path.basename(f)] = fh.read().split("\n")
    return texts


def find_section(lines, title_prefix):
    """Lines of the section whose heading begins with title_prefix, up to the next top heading."""
    start = None
    for i, line in enumerate(lines):
        if start is None and line.startswith("# ") and title_prefix in line:
            start = i
        elif start is not None and line.startswith("# "):
            return lines[start:i]
    if start is None:
        return None
    return lines[start:]


ROW = re.compile(r"^\| `([a-z0-9_]+)` \| ([^|]+) \| ([^|]+) \|")
OWNER = re.compile(r"^Subsystem (\d+), ([^(:]+?)(?: \([^)]*\))?: (\d+) commands?")


def parse_command_list(texts):
    """The main command table: every command with mode, owner and argument keys."""
    section = None
    for lines in texts.values():
        section = find_section(lines, "Command table")
        if section:
            break
    if not section:
        sys.exit("command table not found")
    commands = []
    owner = None
    owner_counts = {}
    for line in section:
        m = OWNER.match(line)
        if m:
            owner = (int(m.group(1)), m.group(2).strip())
            owner_counts[owner[0]] = int(m.group(3))
            continue
        m = ROW.match(line)
        if not m or owner is None:
            continue
        name, mode_text, args_text = m.group(1), m.group(2).strip(), m.group(3).strip()
        mode = mode_text.split(";")[0].strip()
        if mode not in ("sync", "async"):
            sys.exit(f"{name}: unknown mode {mode_text!r}")
        args = []
        if args_text != "none":
            for part in args_text.split(","):
                part = part.strip()
                mm = re.fullmatch(r"`([A-Za-z0-9]+)`(\??)", part)
                if not mm:
                    sys.exit(f"{name}: cannot read argument {part!r}")
                args.append({"key": mm.group(1), "optional": mm.group(2) == "?"})
        commands.append({
            "name": name,
            "mode": mode,
            "owner": owner[0],
            "ownerName": owner[1],
            "inline": "run inline by the router" in mode_text,
            "wrapperSpawnedTask": "task spawned by its wrapper" in mode_text,
            "takesCallingWindow": "takes the calling window" in mode_text,
            "args": args,
        })
    for number, count in owner_counts.items():
        have = sum(1 for c in commands if c["owner"] == number)
        if have != count:
            sys.exit(f"subsystem {number}: {have} rows, heading says {count}")
    return commands


# ---------------------------------------------------------------------------
# Type phrases.

INT_WORDS = [
    (r"unsigned 8-bit", "u8"), (r"unsigned 16-bit", "u16"), (r"unsigned 32-bit", "u32"),
    (r"unsigned 64-bit", "u64"), (r"signed 32-bit", "i32"), (r"signed 64-bit", "i64"),
    (r"32-bit float|single precision|single-precision", "f32"),
]


def range_type(text):
    """Integer type of a vocabulary row such as 'a JSON integer from 0 to 4294967295'."""
    if "4294967295" in text:
        return "u32"
    if "18446744073709551615" in text or "2^64" in text:
        return "u64"
    if "signed 64-bit" in text:
        return "i64"
    return None


def section_vocabulary(lines):
    """Local type words a section defines in its own table (`| count | a JSON integer ... |`)."""
    vocab = {}
    for line in lines:
        m = re.match(r"^\| ([a-z][a-z ]*) \| (a JSON [^|]*)\|", line)
        if not m:
            continue
        word, text = m.group(1).strip(), m.group(2)
        t = range_type(text)
        if t:
            vocab[word] = t
    return vocab


def strip_notes(phrase):
    p = phrase.strip().rstrip(".")
    # A phrase read out of running text may carry the rest of its sentence.
    depth = 0
    for i, ch in enumerate(p):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth < 0:
                p = p[:i]
                break
    p = p.split(";")[0]
    p = re.sub(r"^(each |both )", "", p.strip())
    p = re.sub(r"^(an? )", "", p)
    p = re.sub(r",? (or null|may be null|required)\b", "", p)
    p = re.sub(r"\s+or null$", "", p)
    return p.strip()


def phrase_type(phrase, vocab):
    """Maps one type phrase of the documents to a type, or None."""
    p = strip_notes(phrase)
    p = re.sub(r"\s+", " ", p)
    low = p.lower()
    # Drop optionality and defaults: optionality comes from the command table.
    low = re.sub(r"^optional ", "", low)
    low = re.sub(r",? ?\(?(optional|default|missing or null|absent)\b.*$", "", low).strip()
    low = re.sub(r"\s*\((?!unsigned|signed)[^)]*\)\s*$", "", low).strip()
    base = low
    orig_names = re.findall(r"`([A-Za-z0-9_]+)`", p)
    name = orig_names[0] if orig_names else None

    if base in vocab:
        return scalar(vocab[base])
    plural = {"strings": "string", "texts": "text", "booleans": "boolean", "flags": "flag"}
    if base in plural:
        base = plural[base]
    m = re.fullmatch(r"(?:array|list) of (?!object|`)(.+)", base)
    if m:
        inner = re.sub(r"(string|number|integer|boolean|value|text)s\b", r"\1", m.group(1))
        t = phrase_type(inner, vocab)
        if t and t["type"] not in ("list", "map"):
            return list_of(t)
    for pat, kind in INT_WORDS:
        if re.search(pat, base) and ("integer" in base or "number" in base or "float" in base
                                     or "precision" in base or re.fullmatch(r"(un)?signed \d+-bit", base)):
            if re.search(r"\bsigned", base) and not re.search(r"unsigned", base) and kind.startswith("u"):
                continue
            return scalar(kind)
    if base in ("string", "text", "a string") or base.startswith("string, ") or base.startswith("text,"):
        return scalar("string")
    if re.fullmatch(r"(string|text) `[A-Za-z]+`", base):
        return enum(name)
    if re.fullmatch(r"`[A-Za-z0-9]+`", base) or re.fullmatch(r"`[A-Za-z0-9]+` object", base):
        return record(name)
    if base in ("boolean", "flag", "bool"):
        return scalar("bool")
    if base in ("non-negative integer", "unsigned integer"):
        return scalar("u64")
    if base in ("size count", "count"):
        return scalar("usize")
    if base in ("any json value", "json value", "any value", "value"):
        return scalar("json")
    if base in ("floating-point number", "float", "double"):
        return scalar("f64")
    if base == "string list":
        return list_of(scalar("string"))
    if base == "value list":
        return list_of(scalar("json"))
    m = re.fullmatch(r"(?:array|list) of (?:object |objects )?`([A-Za-z0-9]+)`(?: objects?| records?)?", base)
    if m:
        return list_of(record(orig_names[0]))
    m = re.fullmatch(r"object of `([A-Za-z0-9]+)` by .*|map of .* to `([A-Za-z0-9]+)`", base)
    if m:
        return map_of(record(orig_names[0]))
    if re.fullmatch(r"`[A-Za-z0-9]+` name", base):
        return enum(name)
    if re.fullmatch(r"(object |record )?`[A-Za-z0-9]+`( object| record)?|object, an? `[A-Za-z0-9]+`", base):
        return record(name)
    return None


# ---------------------------------------------------------------------------
# Argument types from a command's own row.

SEG_KEYS = re.compile(r"^((?:`[A-Za-z0-9]+`(?:, | and )?)+)\s*:\s*(.*)$")


def parse_arg_cell(cell):
    """`a`: string; `b`, `c`: integer, optional -> {a: 'string', b: 'integer, optional', ...}"""
    out = {}
    for seg in re.split(r";\s*", cell):
        seg = seg.strip()
        m = SEG_KEYS.match(seg)
        if not m:
            continue
        for key in re.findall(r"`([A-Za-z0-9]+)`", m.group(1)):
            out[key] = m.group(2).strip()
    return out


def command_rows(texts):
    """All table rows naming a command in their first cell, with their section's vocabulary."""
    rows = {}
    for fname, lines in texts.items():
        section_lines = []
        pending = []
        for line in lines + ["# end"]:
            if line.startswith("# "):
                vocab = section_vocabulary(section_lines)
                for row in pending:
                    row["vocab"] = vocab
                section_lines = []
                pending = []
                continue
            section_lines.append(line)
            m = re.match(r"^\| `([a-z0-9_]+)` \|(.*)$", line)
            if m:
                cells = [c.strip() for c in m.group(2).split("|")]
                row = {"file": fname, "cells": cells, "vocab": {}}
                rows.setdefault(m.group(1), []).append(row)
                pending.append(row)
    return rows


def types_from_rows(cmd, rows):
    """Key -> type phrase and vocab, from the row whose cell names the command's keys."""
    keys = [a["key"] for a in cmd["args"]]
    best = {}
    for row in rows.get(cmd["name"], []):
        for cell in row["cells"]:
            found = parse_arg_cell(cell)
            if found and set(found) & set(keys):
                for k, v in found.items():
                    if k in keys and k not in best:
                        best[k] = (v, row["vocab"])
    return best


# ---------------------------------------------------------------------------
# Argument types from prose (commands whose row only lists keys).

def prose_candidates(cmd, texts):
    """Type phrases for each key, from passages that name the command.

    A passage is the line naming the command and the lines after it up to the
    next heading. Key tables (`| "key" | type |`) in a passage win over types
    named in running text; within each, the first passage wins."""
    keys = [a["key"] for a in cmd["args"]]
    name = cmd["name"]
    passages = []
    for fname, lines in texts.items():
        for i, line in enumerate(lines):
            if f"`{name}`" not in line and f'"{name}"' not in line:
                continue
            window = [line]
            for nxt in lines[i + 1:i + 40]:
                if nxt.startswith("#"):
                    break
                window.append(nxt)
            passages.append(window)
    found = {key: [] for key in keys}
    for rows_only in (True, False):
        for window in passages:
            for key in keys:
                for text in window:
                    if rows_only and not text.startswith("|"):
                        continue
                    phrase = key_phrase(text, key, rows_only)
                    if phrase:
                        found[key].append(phrase)
    return found


TYPE_WORDS = (r"(?:optional |required )?(?:text|string|boolean|flag|integer|unsigned|signed|list|array|"
              r"object|any JSON value|JSON value|number|count|non-negative)")


def key_phrase(text, key, rows_only=False):
    q = rf"(?:`{key}`|\"{key}\")"
    m = re.match(rf"^\| (?:`{key}`|\"{key}\"|{key}) \| ([^|]+) \|", text)
    if m:
        return m.group(1).strip()
    if rows_only:
        return None
    # `a`, `b` and `c` (phrase)  /  "a", "b": phrase
    group = r"((?:\s*(?:,|,? and)\s*(?:`\w+`|\"\w+\"))*)"
    m = re.search(rf"{q}{group}\s*(?:\(([^()]+)\)|:\s*([^;|]+?)(?=;|\||$|, `|, \"))", text)
    if m:
        phrase = (m.group(2) or m.group(3)).strip()
        # "`a`, `b` (strings)" types both keys; "`a`, `b` (number, optional)"
        # types only the last one.
        if not m.group(1) or re.match(r"(each|both|all)\b|\w+s\b(?!-)", phrase):
            return phrase
    m = re.search(rf"{q}\s+({TYPE_WORDS}[^;|,]*)", text)
    if m:
        return m.group(1).strip()
    return None


# ---------------------------------------------------------------------------

def resolve_types(commands, texts):
    rows = command_rows(texts)
    problems = []
    deferred = []  # keys typed "as for `other_command`"
    for cmd in commands:
        from_rows = types_from_rows(cmd, rows)
        prose = None
        for arg in cmd["args"]:
            key = arg["key"]
            t = TYPE_CHOICES.get((cmd["name"], key))
            source = "choice"
            if t is None and key in from_rows:
                phrase, vocab = from_rows[key]
                m = re.fullmatch(r"as for `([a-z0-9_]+)`", phrase.strip())
                if m:
                    deferred.append((cmd, arg, m.group(1)))
                    continue
                t = phrase_type(phrase, vocab)
                source = f"row: {phrase}"
            if t is None:
                if prose is None:
                    prose = prose_candidates(cmd, texts)
                for phrase in prose.get(key, []):
                    t = phrase_type(phrase, {})
                    source = f"prose: {phrase}"
                    if t is not None:
                        break
            if t is None:
                problems.append(f"{cmd['name']}.{key}: {source if source != 'choice' else 'no phrase'}")
                t = scalar("json")
            arg["type"] = t
            arg["source"] = source
    by_name = {c["name"]: c for c in commands}
    for cmd, arg, other in deferred:
        same = [a for a in by_name[other]["args"] if a["key"] == arg["key"]] if other in by_name else []
        if not same:
            problems.append(f"{cmd['name']}.{arg['key']}: as for {other}, which has no such key")
            arg["type"] = scalar("json")
            continue
        arg["type"] = same[0]["type"]
        arg["source"] = f"as for {other}"
    return problems


# ---------------------------------------------------------------------------
# Output.

CPP_KIND = {
    "string": "String", "bool": "Bool", "u8": "U8", "u16": "U16", "u32": "U32", "u64": "U64",
    "usize": "Usize", "i32": "I32", "i64": "I64", "f32": "F32", "f64": "F64", "json": "Json",
    "record": "Record", "enum": "Enum", "list": "List", "map": "Map",
}


def cpp_type(t):
    kind = t["type"]
    element = "Json"
    name = ""
    if kind in ("list", "map"):
        inner = t["of"]
        if inner["type"] in ("list", "map"):
            inner = scalar("json")  # nested containers are read as plain JSON values
        element = CPP_KIND[inner["type"]]
        name = inner.get("name", "")
    elif kind in ("record", "enum"):
        name = t["name"]
    return f"{{ArgKind::{CPP_KIND[kind]}, ArgKind::{element}, \"{name}\"}}"


def cpp_ident(name):
    return "k_" + name


def render_json(commands):
    records = []
    for c in commands:
        records.append({
            "name": c["name"],
            "mode": c["mode"],
            "owner": {"number": c["owner"], "name": c["ownerName"]},
            "inline": c["inline"],
            "wrapperSpawnedTask": c["wrapperSpawnedTask"],
            "takesCallingWindow": c["takesCallingWindow"],
            "args": [{"key": a["key"], "type": a["type"], "optional": a["optional"]} for a in c["args"]],
        })
    lines = [json.dumps(r, ensure_ascii=False, separators=(", ", ": ")) for r in records]
    return '{"commands": [\n' + ",\n".join(lines) + "\n]}\n"


HEADER = """// Generated by tools/commands/gen_commands.py, together with
// tools/commands/commands.json. Do not edit: regenerate.
//
// The fixed table of front-end commands: name, mode, owning subsystem and the
// JSON arguments each command reads, in reading order, with their types.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "commands/command.h"

namespace kyv::commands {

// The closed set of argument types. `List` and `Map` (string keys) carry the
// kind of their elements; `Record` and `Enum` carry the type's name, and so do
// containers of them.
enum class ArgKind : uint8_t {
  String, Bool, U8, U16, U32, U64, Usize, I32, I64, F32, F64, Json, Record, Enum, List, Map
};

struct ArgType {
  ArgKind kind;
  ArgKind element;        // List and Map only
  std::string_view name;  // Record and Enum, or the element's for List and Map
};

struct ArgSpec {
  std::string_view key;  // exact camelCase key
  ArgType type;
  bool optional;  // absent or null reads as none
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  uint16_t owner;  // owning subsystem number
  std::string_view owner_name;
  bool runs_inline;           // synchronous, answered by the router itself
  bool wrapper_spawns_task;   // asynchronous, task started by its wrapper
  bool takes_calling_window;  // reads the calling window's label
  std::span<const ArgSpec> args;
};

// Every command, sorted by name.
std::span<const CommandSpec> command_table();

// The command of that exact name, or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace kyv::commands
"""


def render_cpp(commands):
    out = []
    out.append("// Generated by tools/commands/gen_commands.py. Do not edit: regenerate.\n")
    out.append('#include "commands/command_table.h"\n')
    out.append("#include <algorithm>\n#include <array>\n")
    out.append("namespace kyv::commands {\nnamespace {\n")
    for c in commands:
        if not c["args"]:
            continue
        out.append(f"constexpr ArgSpec {cpp_ident(c['name'])}[] = {{")
        for a in c["args"]:
            opt = "true" if a["optional"] else "false"
            out.append(f"    {{\"{a['key']}\", {cpp_type(a['type'])}, {opt}}},")
        out.append("};")
    out.append("")
    out.append(f"constexpr std::array<CommandSpec, {len(commands)}> kCommands = {{{{")
    for c in sorted(commands, key=lambda c: c["name"]):
        mode = "Mode::Sync" if c["mode"] == "sync" else "Mode::Async"
        args = f"std::span<const ArgSpec>({cpp_ident(c['name'])})" if c["args"] else "std::span<const ArgSpec>()"
        flags = ", ".join("true" if c[f] else "false" for f in ("inline", "wrapperSpawnedTask", "takesCallingWindow"))
        out.append(f"    {{\"{c['name']}\", {mode}, {c['owner']}, \"{c['ownerName']}\", {flags}, {args}}},")
    out.append("}};")
    out.append("")
    out.append("}  // namespace\n")
    out.append("std::span<const CommandSpec> command_table() { return kCommands; }\n")
    out.append("""const CommandSpec* find_command(std::string_view name) {
  auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name,
                             [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  if (it == kCommands.end() || it->name != name) return nullptr;
  return &*it;
}
""")
    out.append("}  // namespace kyv::commands\n")
    return "\n".join(out)


def write_or_check(path, text, check):
    full = os.path.join(REPO, path)
    old = None
    if os.path.exists(full):
        with open(full, encoding="utf-8") as fh:
            old = fh.read()
    if check:
        if old != text:
            print(f"{path} is out of date", file=sys.stderr)
            return False
        return True
    if old != text:
        with open(full + ".tmp", "w", encoding="utf-8") as fh:
            fh.write(text)
        os.replace(full + ".tmp", full)
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--docs", required=True, help="folder of the Markdown documents to read")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--report", action="store_true")
    ns = ap.parse_args()
    texts = read_docs(ns.docs)
    commands = parse_command_list(texts)
    problems = resolve_types(commands, texts)
    if ns.report:
        for p in problems:
            print(p)
        print(len(problems), "unresolved", file=sys.stderr)
        for c in commands:
            for a in c["args"]:
                print("TYPE", c["name"], a["key"], type_text(a["type"]), "<=", a["source"])
        return
    outputs = {
        "tools/commands/commands.json": render_json(commands),
        "src/commands/command_table.h": HEADER,
        "src/commands/command_table.cpp": render_cpp(commands),
    }
    good = all([write_or_check(p, t, ns.check) for p, t in outputs.items()])
    for p in problems:
        print("unresolved type:", p, file=sys.stderr)
    if problems:
        sys.exit(1)
    sys.exit(0 if good else 1)


if __name__ == "__main__":
    main()
