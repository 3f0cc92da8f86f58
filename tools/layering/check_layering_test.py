#!/usr/bin/env python3
"""The layering check on small module trees: each fault it must catch, and a sound tree it must pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")


def make_tree(root, modules, files):
    for name, (top, cmake) in modules.items():
        os.makedirs(os.path.join(root, top, name), exist_ok=True)
        with open(os.path.join(root, top, name, "CMakeLists.txt"), "w") as f:
            f.write(cmake)
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def run(modules, files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, modules, files)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stderr


BASE = {
    "core": ("src", "kyv_module(core DEPS fmt::fmt)\n"),
    "store": ("src", "kyv_module(store DEPS kyv_core)\n"),
    "turn": ("src", "# the turn\nkyv_module(turn DEPS\n  kyv_store\n  PkgConfig::RE2\n  SOURCES x.cpp)\n"),
    "tool": ("libs", "kyv_module(tool DEPS kyv_core)\n"),
}


class Layering(unittest.TestCase):
    def test_sound_tree_passes_with_transitive_and_own_includes(self):
        code, err = run(BASE, {
            "src/turn/a.cpp": '#include "turn/a.h"\n#include "core/x.h"\n#include <vector>\n#include "local.h"\n',
            "src/store/s.h": '#include "core/result.h"\n#include "assets/table.h"\n',
            "tests/core/t.cpp": '#include "turn/a.h"\n',  # tests are not read
        })
        self.assertEqual(code, 0, err)

    def test_faults(self):
        cases = [
            ("cycle", {**BASE, "store": ("src", "kyv_module(store DEPS kyv_core kyv_turn)\n")}, {},
             "dependency cycle: store -> turn -> store"),
            ("upward include from a header", BASE, {"src/store/s.h": '#pragma once\n#include "turn/t.h"\n'},
             "src/store/s.h:2: module 'store' includes a header of module 'turn'"),
            ("include of a lib outside DEPS", BASE, {"src/turn/sub/x.cpp": '#include <tool/y.h>\n'},
             "src/turn/sub/x.cpp:1: module 'turn' includes a header of module 'tool'"),
            ("unknown module in DEPS", {**BASE, "core": ("src", "kyv_module(core DEPS kyv_nothing)\n")}, {},
             "lists kyv_nothing, which is no module"),
        ]
        for label, modules, files, expected in cases:
            with self.subTest(label):
                code, err = run(modules, files)
                self.assertEqual(code, 1, err)
                self.assertIn(expected, err)


if __name__ == "__main__":
    unittest.main()
