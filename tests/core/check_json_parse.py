#!/usr/bin/env python3
"""Fails when JSON text is parsed anywhere but in the core parser.

Only src/core/json_parse.cpp bounds the nesting of what it parses; a value
nested deeper than that overflows the stack when it is later copied or
written. So no other source file may call the JSON library's own entry points
(`Json::parse`, `accept`, `sax_parse`, the binary readers), use its `_json`
literal, or give its value types a new name under which those calls would hide.

    check_json_parse.py DIR...      check every source file below each DIR
    check_json_parse.py --self-test check the matcher against its own table
"""
import pathlib
import re
import sys

ALLOWED = {"core/json_parse.cpp"}
# Where the library's value types get their house names.
ALIAS_ALLOWED = {"core/json.h"}

ENTRY = r"(?:parse|accept|sax_parse|from_(?:cbor|msgpack|ubjson|bson|bjdata))"
# A JSON type (any name ending in json/Json, the library's basic_json with its
# template arguments, a one-letter template parameter) or a decltype.
QUALIFIER = r"(?:\b(?:\w*[Jj]son|[A-Z])\b(?:\s*<[^;(){}]*>)?|\bdecltype\s*\([^;]*?\))"
CALL = re.compile(QUALIFIER + r"\s*::\s*(?:template\s+)?" + ENTRY + r"\s*\(")
LITERAL = re.compile(r"\"\s*_json(?:_pointer)?\b|\boperator\s*\"\"\s*_json\b")
ALIAS = re.compile(r"\b(?:using\s+\w+\s*=|typedef)\s*(?:::)?\s*nlohmann\s*::\s*(?:basic_json|json|ordered_json)\b")


RAW_STRING = re.compile(r'R"([^()\\ ]{0,16})\(')


def strip_comments(text):
    """Blanks comments but keeps line breaks (so line numbers stay right) and
    string literals (a "/*" in a string opens no comment)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        raw = RAW_STRING.match(text, i) if text[i] == "R" and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) else None
        if raw:
            end = text.find(")" + raw.group(1) + '"', raw.end())
            j = n if end < 0 else end + len(raw.group(1)) + 2
            out.append(text[i:j])
            i = j
        elif text[i] in "\"'":
            j = i + 1
            while j < n and text[j] != text[i] and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(text[i:j])
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def offences(text, aliases_allowed=False):
    """(line number, line) of every forbidden use in `text`."""
    found = []
    for number, line in enumerate(strip_comments(text).split("\n"), 1):
        if CALL.search(line) or LITERAL.search(line) or (not aliases_allowed and ALIAS.search(line)):
            found.append((number, line.strip()))
    return found


SELF_TEST = [
    # (source, forbidden)
    ('auto j = Json::parse(text);', True),
    ('auto j = SortedJson::parse(text, nullptr, false);', True),
    ('auto j = nlohmann::json::parse(text);', True),
    ('auto j = nlohmann::ordered_json :: parse (text);', True),
    ('auto j = nlohmann::basic_json<std::map, std::vector>::parse(text);', True),
    ('return J::parse(trimmed, nullptr, false);', True),
    ('auto j = decltype(value)::parse(text);', True),
    ('bool ok = Json::accept(text);', True),
    ('Json::sax_parse(text.begin(), text.end(), &builder);', True),
    ('auto j = Json::from_cbor(bytes);', True),
    ('auto j = R"({"a":1})"_json;', True),
    ('using Doc = nlohmann::json;', True),
    ('typedef ::nlohmann::ordered_json Doc;', True),
    ('auto j = parse_json(text);', False),
    ('auto j = parse_json_sorted(text);', False),
    ('auto c = SessionContext::parse(id);', False),
    ('auto o = OriginPattern::parse(text);', False),
    ('using OrderedMap = nlohmann::ordered_map<std::string, V>;', False),
    ('// Json::parse(text) would not bound the nesting', False),
    ('/* Json::parse(text) */ int x = 0;', False),
    ('std::string json = dump_compact(value);', False),
    ('auto glob = "image/*"; auto j = Json::parse(text); // */', True),
    ('auto url = "http://x"; auto j = Json::parse(text);', True),
    ("char c = '\\''; auto j = Json::parse(text);", True),
    ('auto s = R"x(a "/*" b)x"; auto j = Json::parse(text);', True),
]


def self_test():
    failed = 0
    for source, forbidden in SELF_TEST:
        if bool(offences(source)) != forbidden:
            print(f"matcher wrong ({'missed' if forbidden else 'false alarm'}): {source}")
            failed += 1
    # Line numbers survive a block comment over several lines.
    if offences("/* a\nb */\nJson::parse(x);") != [(3, "Json::parse(x);")]:
        print("line numbers wrong after a block comment")
        failed += 1
    return 1 if failed else 0


def check(roots):
    bad = 0
    for root, path in sorted((pathlib.Path(r), p) for r in roots for p in pathlib.Path(r).rglob("*")):
        if path.suffix not in {".cpp", ".cc", ".h", ".hpp"} or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if rel in ALLOWED:
            continue
        for number, line in offences(path.read_text(encoding="utf-8", errors="replace"), rel in ALIAS_ALLOWED):
            print(f"{path}:{number}: JSON parsed outside the core parser (use core/json_parse.h): {line}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1:]))
