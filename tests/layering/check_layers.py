#!/usr/bin/env python3
"""Checks the layering of the sources: app -> split -> widgets -> decode, and the measuring
and batch layers beside the widgets: split -> batch -> measure -> decode, app -> batch.

- A file of one layer includes headers of its own layer or of the layers it may use, never of
  another.
- The decoding, measuring and batch layers include no Qt Widgets header, and none of their sources is
  compiled with Qt Widgets' include path or definition (taken from the build's
  compile_commands.json).

Usage: check_layers.py SOURCE_DIR COMPILE_COMMANDS_JSON
Prints every breach and exits 1 when there is one.
"""
import json
import os
import re
import sys

# Each layer and the layers whose headers it may include besides its own.
USES = {
    "decode": [],
    "measure": ["decode"],
    "batch": ["measure", "decode"],
    "widgets": ["decode"],
    "split": ["widgets", "batch", "measure", "decode"],
    "app": ["split", "widgets", "batch", "measure", "decode"],
}
LAYERS = list(USES)
NO_WIDGETS = ["decode", "measure", "batch"]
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
    for layer in LAYERS:
        for path in sources(root, layer):
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name = m.group(1)
                    target = owner.get(os.path.basename(name))
                    if target and target != layer and target not in USES[layer]:
                        problems.append(f"{rel}:{n}: {layer}/ includes {name} of {target}/, a layer it may not use")
                    if layer in NO_WIDGETS and WIDGET_HEADERS.match(name):
                        problems.append(f"{rel}:{n}: {layer}/ includes the Qt Widgets header {name}")
    with open(commands, encoding="utf-8") as f:
        entries = json.load(f)
    seen = {layer: 0 for layer in NO_WIDGETS}
    for e in entries:
        for layer in NO_WIDGETS:
            if not os.path.realpath(e["file"]).startswith(os.path.join(os.path.realpath(root), layer) + os.sep):
                continue
            seen[layer] += 1
            cmd = e.get("command") or " ".join(e.get("arguments", []))
            if "QtWidgets" in cmd or "QT_WIDGETS_LIB" in cmd:
                problems.append(f"{os.path.relpath(e['file'], root)} is compiled against Qt Widgets")
    for layer, n in seen.items():
        if n == 0:
            problems.append(f"no source of {layer}/ in the compile commands: is the build configured?")
    for p in problems:
        print(p)
    print(f"layering: {len(problems)} problem(s); " +
          ", ".join(f"{n} {layer}/ sources" for layer, n in seen.items()) + " checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
