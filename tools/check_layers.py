#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it does not stand on.

The layers and what each one may include mirror the libraries of CMakeLists.txt and their
links (docs/architecture.md explains them). A layer may include its own headers and those of
every layer below it, directly or through the layers it names. Tests, fuzz targets and
benchmarks may include anything.

Usage: tools/check_layers.py [repository root]
"""
import os
import re
import sys

# (layer, its folders, the layers right below it). A folder holds the files directly in it;
# a deeper folder belongs to the longest folder listed that contains it.
LAYERS = [
    ("host", ["host", "host/util", "host/entry"], []),
    ("numeric", ["numeric"], ["host"]),
    ("calendar", ["calendar"], ["numeric"]),
    ("grammar", ["host/grammar"], ["numeric"]),
    ("reader", ["host/reader"], ["calendar", "grammar"]),
    ("spec", ["spec"], ["reader"]),
    ("smoothing", ["smoothing"], ["spec"]),
    ("arima", ["arima"], ["smoothing"]),
    ("ucm", ["ucm"], ["spec"]),
    ("diagnose", ["diagnose"], ["arima", "ucm"]),
    ("frame", ["host/frame"], ["diagnose"]),
    ("engine", ["engine", "engine/output"], ["smoothing"]),
    ("platform", ["platform", "tools"], ["arima", "ucm", "grammar"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_layer():
    table = {}
    for name, folders, _ in LAYERS:
        for f in folders:
            table[f] = name
    return table


def layer_of(path, table):
    d = os.path.dirname(path)
    while d:
        if d in table:
            return table[d]
        d = os.path.dirname(d)
    return None


def allowed():
    below = {name: set(deps) for name, _, deps in LAYERS}
    closure = {}
    for name, _, _ in LAYERS:  # listed bottom-up, so every lower closure is complete
        reach = {name}
        for d in below[name]:
            reach |= closure[d]
        closure[name] = reach
    return closure


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    table = folder_layer()
    may = allowed()
    faults = []
    top = {f.split("/")[0] for _, folders, _ in LAYERS for f in folders}
    for first in sorted(top):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, first)):
            dirnames.sort()
            for fn in sorted(filenames):
                if not fn.endswith((".h", ".cpp", ".def")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, fn), root)
                here = layer_of(path, table)
                if here is None:
                    continue
                with open(os.path.join(root, path), errors="replace") as src:
                    for number, line in enumerate(src, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if not os.path.exists(os.path.join(root, target)):
                            target = os.path.normpath(os.path.join(os.path.dirname(path), target))
                        there = layer_of(target, table)
                        if there is not None and there not in may[here]:
                            faults.append(f"{path}:{number}: {here} includes {m.group(1)} of {there}, a layer above it")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) against the layer order (tools/check_layers.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
