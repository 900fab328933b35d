#!/usr/bin/env python3
"""Checks that no #include runs back up a layer.

Each product tree is a stack of folders; a file may include its own folder and
the folders below it, never one above. Folders on the same rank may not
include each other at all. A folder that is not in the table fails the check,
so a new one has to be given its place.

    scripts/check-layers.py            checks the tree it sits in
    scripts/check-layers.py ROOT       checks another checkout

Exit status 0 when every include keeps to the layers, 1 with one line per
include that does not.
"""
import os
import re
import sys

# Ranks from the bottom: a folder may include folders of a lower rank.
# `roots` are the include paths the build gives, searched after the file's own
# folder, as the compiler does for "quoted" includes.
TREES = [
    {
        "name": "application",
        "base": ".",
        "roots": [".", "core", "model", "app"],
        "ranks": {
            "wire": 0,     # names both sides of the wire share
            "core": 1,     # vocabulary: settings, host facts, endpoints, words, probes
            "net": 2,      # the HTTP exchange with a peer
            "miner": 3,    # XMRig: install, process, API
            "service": 3,  # the companion service's client
            "model": 4,    # the face the window sees and the parts it owns
            "app": 5,      # shell and window
        },
    },
    {
        "name": "service",
        "base": "server/src",
        "roots": ["server/src"],
        "top_files": ["main.cpp"],  # the program's entry sits above every room
        "ranks": {
            "base": 0,        # metrics and crypto
            "validation": 1,
            "fee": 1,
            "store": 2,
            "mail": 2,
            "push": 2,        # web push: receivers' addresses checked, signed POSTs
            "http": 2,
            "handlers": 3,
            "cli": 4,         # the command-line verbs, the admin ones among them
        },
    },
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(tree, top, path):
    rel = os.path.relpath(path, os.path.join(top, tree["base"]))
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def resolve(tree, top, src, name):
    here = os.path.dirname(src)
    for d in [here] + [os.path.join(top, r) for r in tree["roots"]]:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None  # generated or a library's header


def check_tree(tree, top):
    faults = []
    base = os.path.join(top, tree["base"])
    ranks = tree["ranks"]
    for dirpath, _, files in os.walk(base):
        rel = os.path.relpath(dirpath, base)
        first = rel.split(os.sep)[0]
        if tree["base"] == "." and first not in ranks:
            continue  # other parts of the repository (tests, tools, server)
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            src = os.path.join(dirpath, f)
            own = folder_of(tree, top, src)
            if own is None:
                if f in tree.get("top_files", []):
                    continue
                faults.append(f"{os.path.relpath(src, top)}: not in a folder of the layer table")
                continue
            if own not in ranks:
                faults.append(f"{os.path.relpath(src, top)}: folder '{own}' is not in the layer table")
                continue
            with open(src, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in INCLUDE.finditer(text):
                target = resolve(tree, top, src, m.group(1))
                if target is None or not target.startswith(os.path.normpath(base) + os.sep):
                    continue
                other = folder_of(tree, top, target)
                if other is None or other == own:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                where = f"{os.path.relpath(src, top)}:{line}"
                if other not in ranks:
                    faults.append(f"{where}: includes '{m.group(1)}' from folder '{other}', not in the layer table")
                elif ranks[other] >= ranks[own]:
                    faults.append(f"{where}: '{own}' includes '{m.group(1)}' from '{other}', "
                                  f"which is not below it")
    return faults


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for tree in TREES:
        if os.path.isdir(os.path.join(top, tree["base"])):
            faults += check_tree(tree, top)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) run against the layers", file=sys.stderr)
        return 1
    print("every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
