#!/usr/bin/env python3
"""Keeps the module graph one-way.

Reads every `kyv_module(NAME DEPS ...)` under src/ and libs/ and fails when
  - the DEPS form a cycle, or
  - a source or header of module A includes a header of module B ("B/x.h")
    where B is neither A nor in A's transitive DEPS.
Tests and benchmarks live outside src/ and libs/ and are not read.

Usage: check_layering.py [SOURCE_ROOT]   (default: the folder above tools/)
Exit status 0 when the graph is sound, 1 with one line per fault otherwise.
"""
import os
import re
import sys

MODULE_ROOTS = ("src", "libs")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")

KYV_MODULE = re.compile(r"\bkyv_module\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/[^>"]+[>"]', re.M)
KEYWORDS = {"DEPS", "SOURCES"}


def strip_cmake_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_modules(root):
    """Returns {module: (folder, [kyv deps])} and a list of errors."""
    modules, errors = {}, []
    for top in MODULE_ROOTS:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for folder in sorted(os.listdir(base)):
            cmake = os.path.join(base, folder, "CMakeLists.txt")
            if not os.path.isfile(cmake):
                continue
            with open(cmake, encoding="utf-8") as f:
                text = strip_cmake_comments(f.read())
            for call in KYV_MODULE.finditer(text):
                words = call.group(1).split()
                if not words:
                    continue
                name, deps, section = words[0], [], None
                for word in words[1:]:
                    if word in KEYWORDS:
                        section = word
                    elif section == "DEPS" and word.startswith("kyv_"):
                        deps.append(word[len("kyv_"):])
                rel = os.path.join(top, folder)
                if name in modules:
                    errors.append(f"module '{name}' is declared twice ({modules[name][0]} and {rel})")
                    continue
                if name != folder:
                    errors.append(f"{rel}/CMakeLists.txt: module '{name}' must be named after its folder '{folder}'")
                modules[name] = (rel, deps)
    return modules, errors


def find_cycles(modules):
    """Every cycle once, as a list of names that starts and ends with the same module."""
    WHITE, GREY, BLACK = 0, 1, 2
    colour = {m: WHITE for m in modules}
    stack, cycles, seen = [], [], set()

    def visit(m):
        colour[m] = GREY
        stack.append(m)
        for d in modules[m][1]:
            if d not in modules:
                continue
            if colour[d] == GREY:
                cycle = stack[stack.index(d):] + [d]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    cycles.append(cycle)
            elif colour[d] == WHITE:
                visit(d)
        stack.pop()
        colour[m] = BLACK

    sys.setrecursionlimit(10000)
    for m in sorted(modules):
        if colour[m] == WHITE:
            visit(m)
    return cycles


def transitive_deps(modules):
    """Every module each one reaches through DEPS (a walk per module: exact even with a cycle)."""
    closure = {}
    for m in modules:
        seen, todo = set(), list(modules[m][1])
        while todo:
            d = todo.pop()
            if d in seen or d not in modules:
                continue
            seen.add(d)
            todo.extend(modules[d][1])
        closure[m] = seen - {m}
    return closure


def include_faults(root, modules, closure):
    faults = []
    for name, (rel, _) in sorted(modules.items()):
        allowed = closure[name] | {name}
        for dirpath, _dirs, files in os.walk(os.path.join(root, rel)):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    if target not in modules or target in allowed:
                        continue
                    line = text.count("\n", 0, match.start()) + 1
                    shown = os.path.relpath(path, root)
                    faults.append(
                        f"{shown}:{line}: module '{name}' includes a header of module '{target}', "
                        f"which is not in its DEPS (add kyv_{target} to {rel}/CMakeLists.txt if '{target}' "
                        f"sits below '{name}', else reach it through a hook slot)")
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    root = os.path.abspath(root)
    modules, errors = read_modules(root)
    if not modules:
        print(f"layering: no kyv_module found under {root}/src or {root}/libs", file=sys.stderr)
        return 1
    for name, (rel, deps) in sorted(modules.items()):
        for d in deps:
            if d not in modules:
                errors.append(f"{rel}/CMakeLists.txt: module '{name}' lists kyv_{d}, which is no module")
    for cycle in find_cycles(modules):
        errors.append("dependency cycle: " + " -> ".join(cycle) +
                      " (a lower module reaches a higher one only through a hook slot)")
    errors += include_faults(root, modules, transitive_deps(modules))
    for e in errors:
        print("layering: " + e, file=sys.stderr)
    if errors:
        print(f"layering: {len(errors)} fault(s) in {len(modules)} modules", file=sys.stderr)
        return 1
    print(f"layering: {len(modules)} modules, one-way, every include within DEPS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
