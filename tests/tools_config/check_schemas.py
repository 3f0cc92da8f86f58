#!/usr/bin/env python3
"""Checks every tool schema against the JSON Schema draft-07 meta-schema, and
that the few keywords with a real effect accept and reject what they should.

Argument: the program that prints the schemas as one JSON object."""
import json
import subprocess
import sys

from jsonschema import Draft7Validator

schemas = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout)
assert len(schemas) == 76 + 8, len(schemas)

failures = []
for name, schema in schemas.items():
    try:
        Draft7Validator.check_schema(schema)
    except Exception as error:  # noqa: BLE001 - report every bad schema, not just the first
        failures.append(f"{name}: {error}")

# (tool, arguments, valid?)
writer = {"kind": "writer_write", "path": "a.md", "content": "body"}
cases = [
    ("Im", {"to": "ou_1"}, True),
    ("Im", {"to": ["ou_1"]}, False),  # one recipient must be a string
    ("Im", {"to": ["ou_1", "ou_2"]}, True),
    ("Im", {"tracking": {"goal": "g"}}, False),
    ("D", {"role": "writer", "goal": "g", "payload": dict(writer, extra=1)}, True),
    ("D", {"role": "writer", "goal": "g", "payload": dict(writer, kind="other")}, False),
    ("D", {"role": "writer"}, False),
    ("Pm", {"i": 1}, False),  # the aliases do not stand in for stepIndex
    ("Pm", {"stepIndex": 0}, True),
    ("Ps", {"stepIndex": 0}, False),
    ("Fl", {}, True),
    ("Vi", {}, True),
    ("Sc", {"kind": "agent_goal", "trigger": {"type": "calendar"}}, True),
    ("Sc", {"kind": "other", "trigger": {}}, False),
    ("Pf[array]", {"steps": [{}]}, True),
    ("Pf[array]", {"steps": [{"role": "writer", "kind": "ai", "readStepIds": [0]}]}, True),
    ("Pf[array]", {"steps": [{"role": "editor"}]}, False),
    ("Pf[array, no roles]", {"steps": [{"role": "writer"}]}, False),
    ("Pf[array, no roles]", {"steps": [{"goal": "g"}]}, True),
    ("Pf[dsl]", {"steps": "--- step 1"}, True),
    ("Py", {}, True),
    ("Px", {}, False),
    ("wasm_plugin", {"op": "list", "limit": 5}, True),
    ("wasm_plugin", {"action": "sync", "force": "yes", "paths": ["a"]}, True),
    ("wasm_plugin", {"limit": 5}, False),  # names no operation
    ("wasm_plugin", {"op": "x", "paths": [1]}, False),
    ("Hr", {"targetRole": "writer", "goal": "g", "reason": "r"}, True),
    ("Hr", {"targetRole": "editor", "goal": "g", "reason": "r"}, False),
    ("Hr", {"targetRole": "writer", "goal": "g", "reason": "r", "x": 1}, False),
    ("Hr[no roles]", {"targetRole": "writer", "goal": "g", "reason": "r"}, False),
]
for name, arguments, valid in cases:
    errors = list(Draft7Validator(schemas[name]).iter_errors(arguments))
    if bool(errors) == valid:
        failures.append(f"{name} {json.dumps(arguments)}: expected {'valid' if valid else 'invalid'}, "
                        f"got {[e.message for e in errors]}")

for failure in failures:
    print(failure, file=sys.stderr)
print(f"checked {len(schemas)} schemas and {len(cases)} argument cases")
sys.exit(1 if failures else 0)
