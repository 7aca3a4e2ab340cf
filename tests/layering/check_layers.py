#!/usr/bin/env python3
"""Checks the layering of the sources: app -> split -> widgets -> decode.

- A file of one layer includes headers of its own layer or of the layers below it, never of
  one above.
- The decoding layer includes no Qt Widgets header, and none of its sources is compiled with
  Qt Widgets' include path or definition (taken from the build's compile_commands.json).

Usage: check_layers.py SOURCE_DIR COMPILE_COMMANDS_JSON
Prints every breach and exits 1 when there is one.
"""
import json
import os
import re
import sys

LAYERS = ["decode", "widgets", "split", "app"]  # bottom to top
WIDGET_HEADERS = re.compile(r"^(Q(Application|Widget|Dialog|MessageBox|FileDialog|Label|PushButton|"
                            r"Frame|Layout|CheckBox|ComboBox|Splitter|Style)\w*|QtWidgets/.*)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def sources(root, layer):
    for dirpath, _, files in os.walk(os.path.join(root, layer)):
        for f in files:
            if f.endswith((".h", ".cpp", ".ui")):
                yield os.path.join(dirpath, f)


def main():
    root, commands = sys.argv[1], sys.argv[2]
    owner = {}  # header base name -> layer that holds it
    for layer in LAYERS:
        for path in sources(root, layer):
            if path.endswith(".h"):
                owner[os.path.basename(path)] = layer
    problems = []
    for rank, layer in enumerate(LAYERS):
        for path in sources(root, layer):
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name = m.group(1)
                    target = owner.get(os.path.basename(name))
                    if target and LAYERS.index(target) > rank:
                        problems.append(f"{rel}:{n}: {layer}/ includes {name} of {target}/, a layer above it")
                    if layer == "decode" and WIDGET_HEADERS.match(name):
                        problems.append(f"{rel}:{n}: the decoding layer includes the Qt Widgets header {name}")
    with open(commands, encoding="utf-8") as f:
        entries = json.load(f)
    decode_dir = os.path.join(os.path.realpath(root), "decode") + os.sep
    seen = 0
    for e in entries:
        if not os.path.realpath(e["file"]).startswith(decode_dir):
            continue
        seen += 1
        cmd = e.get("command") or " ".join(e.get("arguments", []))
        if "QtWidgets" in cmd or "QT_WIDGETS_LIB" in cmd:
            problems.append(f"{os.path.relpath(e['file'], root)} is compiled against Qt Widgets")
    if seen == 0:
        problems.append("no source of decode/ in the compile commands: is the build configured?")
    for p in problems:
        print(p)
    print(f"layering: {len(problems)} problem(s); {seen} decoding-layer sources checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
