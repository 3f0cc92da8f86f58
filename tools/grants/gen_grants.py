#!/usr/bin/env python3
"""Generates the permission manifests and window grant sets of the access check.

Usage: gen_grants.py [--check]

Reads tools/commands/commands.json (the same list of names the command router
is generated from) and writes src/app_config/grants_data.cpp. Every command of
that list becomes a member of the permission "allow-app-commands"; the other
permissions, the platform commands our shell serves and the ten grant sets are
fixed below.

--check regenerates in memory and fails when the committed file differs, or
when "allow-app-commands" would not equal the router's command list.
"""

import argparse
import json
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMMANDS_JSON = os.path.join(REPO, "tools", "commands", "commands.json")
OUTPUT = os.path.join(REPO, "src", "app_config", "grants_data.cpp")

APP = "__app-acl__"

# Bridge commands that outside pages of the browsing-session and scraper
# windows may call back with. They are router commands too.
BROWSER_BRIDGE = [
    "browser_session_receive_snapshot",
    "browser_session_receive_action_result",
    "browser_session_receive_download",
]
SCRAPER = ["scraper_login_required", "scraper_notify_login_done", "scraper_receive_result"]

# Commands of the mobile build: they have a permission but no router handler
# and no grant.
MOBILE_COMMANDS = [
    "mobile_runtime_info", "mobile_open_external_url", "mobile_set_system_chrome",
    "mobile_setting_get", "mobile_setting_set", "mobile_draft_get", "mobile_draft_save",
    "mobile_capture_list", "mobile_capture_save", "mobile_personal_list",
    "mobile_personal_commit", "mobile_personal_apply_remote", "mobile_dms_outbox_list",
    "mobile_pairing_status", "mobile_host_presence", "mobile_pairing_join",
    "mobile_pairing_revoke", "mobile_sync_now", "mobile_openai_chat_completions",
    "mobile_openai_chat_stream", "mobile_openai_list_local_models",
    "mobile_list_seed_plan_models", "mobile_speech_stt_transcribe", "mobile_local_turn",
    "mobile_host_command", "mobile_host_inbox_pull", "mobile_library_source_list",
    "mobile_library_source_save", "mobile_library_source_delete", "mobile_recovery_list",
    "mobile_recovery_save", "mobile_secret_get", "mobile_secret_set", "mobile_secret_delete",
    "mobile_resolve_http_image_to_data_url", "mobile_prepare_media_store_asset",
    "mobile_download_media_store_asset", "mobile_http_fetch",
    "mobile_document_extract_upload", "mobile_read_path_base64", "mobile_ws_connect",
    "mobile_ws_send", "mobile_ws_close",
]

# Platform commands the shell serves to our windows, by manifest. Each command
# gets an "allow-" and a "deny-" permission named after it.
PLATFORM_COMMANDS = {
    "core:app": ["identifier", "name", "version"],
    "core:event": ["emit", "emit_to", "listen", "unlisten"],
    "core:window": ["close", "destroy", "hide", "minimize", "set_focus", "set_title", "show",
                    "toggle_maximize"],
    "dialog": ["message", "open", "save"],
    "fs": ["exists", "mkdir", "read_dir", "read_file", "read_text_file"],
}
PLATFORM_DEFAULTS = {
    "core": ["core:event:default", "core:app:default"],
    "core:app": ["allow-version", "allow-name", "allow-identifier"],
    "core:event": ["allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"],
    "core:window": [],
    "dialog": ["allow-message", "allow-save", "allow-open"],
    "fs": ["allow-mkdir", "allow-read-dir", "allow-read-file", "allow-read-text-file",
           "allow-exists"],
}

ORIGINS = [
    "https://*/*", "http://*/*",
    "http://127.0.0.1:1424/*", "http://127.0.0.1:1423/*", "http://127.0.0.1:1422/*",
    "http://127.0.0.1:1421/*", "http://127.0.0.1:1420/*",
    "http://localhost:1424/*", "http://localhost:1423/*", "http://localhost:1422/*",
    "http://localhost:1421/*", "http://localhost:1420/*",
]

APP_WINDOW_BASICS = ["core:window:allow-close", "core:window:allow-minimize",
                     "core:window:allow-toggle-maximize"]
FILE_AND_DIALOG = ["dialog:default", "fs:default"]

# (window family, local pages, with the outside origins, permission references)
GRANT_SETS = [
    ("browser-session-*", True, True, [f"{APP}:allow-browser-session-bridge"]),
    ("browser-session-*", True, False, ["core:default"]),
    ("channel-*", True, False, [f"{APP}:allow-app-commands", "core:default"] + APP_WINDOW_BASICS
     + ["core:window:allow-destroy", "core:window:allow-set-title"] + FILE_AND_DIALOG),
    ("main", True, False, [f"{APP}:allow-app-commands", f"{APP}:allow-exit-app", "core:default"]
     + APP_WINDOW_BASICS + ["core:window:allow-set-focus", "core:window:allow-hide",
                            "core:window:allow-show"] + FILE_AND_DIALOG),
    ("desk-aux-*", True, False, [f"{APP}:allow-app-commands", "core:default"] + APP_WINDOW_BASICS
     + ["core:window:allow-destroy", "core:window:allow-set-title", "core:window:allow-set-focus"]
     + FILE_AND_DIALOG),
    ("doc-*", True, False, [f"{APP}:allow-app-commands", "core:default"] + APP_WINDOW_BASICS
     + ["core:window:allow-destroy", "core:window:allow-set-title"] + FILE_AND_DIALOG),
    ("main", True, False, []),
    ("rag-*", True, False, [f"{APP}:allow-app-commands", "core:default"] + APP_WINDOW_BASICS
     + ["core:window:allow-destroy", "core:window:allow-set-title"] + FILE_AND_DIALOG),
    ("scraper-*", True, False, ["core:default"]),
    ("scraper-*", True, True, [f"{APP}:allow-scraper-login-required",
                               f"{APP}:allow-scraper-notify-login-done",
                               f"{APP}:allow-scraper-receive-result"]),
]


def hyphen(name):
    return name.replace("_", "-")


def load_router_commands():
    with open(COMMANDS_JSON, encoding="utf-8") as f:
        names = [c["name"] for c in json.load(f)["commands"]]
    if len(set(names)) != len(names):
        sys.exit("gen_grants: duplicate names in commands.json")
    return sorted(names)


def manifests(app_commands):
    """Manifest key -> (default set members or None, {identifier: (allow, deny, members)})."""
    for name in BROWSER_BRIDGE + SCRAPER + ["exit_app"]:
        if name not in app_commands:
            sys.exit(f"gen_grants: the router has no command {name}")
    app = {
        "allow-app-commands": (app_commands, [], None),
        "allow-browser-session-bridge": (BROWSER_BRIDGE, [], None),
        "allow-exit-app": (["exit_app"], [], None),
        "allow-mobile-commands": (MOBILE_COMMANDS, [], None),
        "allow-scraper-login-required": (["scraper_login_required"], [], None),
        "allow-scraper-notify-login-done": (["scraper_notify_login_done"], [], None),
        "allow-scraper-receive-result": (["scraper_receive_result"], [], None),
        "deny-exit-app": ([], ["exit_app"], None),
        "deny-scraper-login-required": ([], ["scraper_login_required"], None),
        "deny-scraper-notify-login-done": ([], ["scraper_notify_login_done"], None),
        "deny-scraper-receive-result": ([], ["scraper_receive_result"], None),
    }
    out = {APP: (None, app)}
    for key, default in PLATFORM_DEFAULTS.items():
        perms = {}
        for command in PLATFORM_COMMANDS.get(key, []):
            perms["allow-" + hyphen(command)] = ([command], [], None)
            perms["deny-" + hyphen(command)] = ([], [command], None)
        out[key] = (default, dict(sorted(perms.items())))
    return dict(sorted(out.items()))


def cpp_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_list(items, indent="    "):
    if not items:
        return "{}"
    lines, line = [], indent
    for item in items:
        item_text = cpp_str(item) + ", "
        if len(line) + len(item_text) > 100:
            lines.append(line.rstrip())
            line = indent
        line += item_text
    lines.append(line.rstrip())
    return "{\n" + "\n".join(lines) + "\n}"


def render(app_commands):
    ms = manifests(app_commands)
    out = []
    out.append("// Generated by tools/grants/gen_grants.py from tools/commands/commands.json.")
    out.append("// Do not edit: regenerate.")
    out.append("//")
    out.append("// Permission manifests and the window grant sets they are granted through.")
    out.append('#include "app_config/grants_data.h"')
    out.append("")
    out.append("namespace kyv::app_config::grants_data {")
    out.append("namespace {")
    out.append("")
    arrays = []
    perm_rows = []
    counter = 0

    def array(items):
        nonlocal counter
        if not items:
            return "{}"
        counter += 1
        name = f"kList{counter}"
        arrays.append(f"constexpr std::string_view {name}[] = {cpp_list(items)};")
        return name

    for key, (default, perms) in ms.items():
        if default is not None:
            perm_rows.append((key, "default", "{}", "{}", array(default), True))
        for ident, (allow, deny, members) in perms.items():
            perm_rows.append((key, ident, array(allow), array(deny), "{}", False))
    set_rows = []
    for family, local, remote, refs in GRANT_SETS:
        set_rows.append((family, local, remote, array(refs)))
    origins = array(ORIGINS)
    out.extend(arrays)
    out.append("")
    out.append("constexpr PermissionData kPermissionTable[] = {")
    for key, ident, allow, deny, members, is_set in perm_rows:
        out.append(f"    {{{cpp_str(key)}, {cpp_str(ident)}, {allow}, {deny}, {members}, "
                   f"{'true' if is_set else 'false'}}},")
    out.append("};")
    out.append("")
    out.append("constexpr GrantSetData kGrantSetTable[] = {")
    for family, local, remote, refs in set_rows:
        out.append(f"    {{{cpp_str(family)}, {'true' if local else 'false'}, "
                   f"{'true' if remote else 'false'}, {refs}}},")
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const PermissionData> permissions() { return kPermissionTable; }")
    out.append("std::span<const GrantSetData> grant_sets() { return kGrantSetTable; }")
    out.append(f"std::span<const std::string_view> outside_origins() {{ return {origins}; }}")
    out.append("")
    out.append("}  // namespace kyv::app_config::grants_data")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    router = load_router_commands()
    text = render(router)
    if args.check:
        try:
            with open(OUTPUT, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = ""
        if current != text:
            sys.exit(f"gen_grants: {os.path.relpath(OUTPUT, REPO)} is out of date with the "
                     "command list; run tools/grants/gen_grants.py")
        return
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
