#!/usr/bin/env python3
"""Fails when a source of one layer includes a header of a layer it may not use.

usage: check_layers.py ROOT LAYER:USED,USED ...

Every file under ROOT/<layer>/ is read for its quoted #include lines. An
include is resolved the way the compiler would find it: beside the including
file, then in each layer's folder (the include directories the layer targets
export), then from ROOT. A header found in a layer that is neither the file's
own nor one it uses, directly or through the layers it uses, is reported with
the file and line. Includes that resolve to nothing in the tree (system and
generated headers) are not the check's business.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_ENDINGS = (".c", ".cpp", ".h", ".hpp", ".rc", ".in")


def parse_graph(args):
    uses = {}
    for arg in args:
        layer, sep, used = arg.partition(":")
        if not sep or not layer:
            raise SystemExit(f"check_layers: bad layer argument {arg!r} (want LAYER:USED,USED)")
        uses[layer] = [u for u in used.split(",") if u]
    for layer, used in uses.items():
        for u in used:
            if u not in uses:
                raise SystemExit(f"check_layers: layer {layer} uses {u}, which is not a layer")
    return uses


def reachable(uses, layer):
    seen, todo = set(), list(uses[layer])
    while todo:
        u = todo.pop()
        if u not in seen:
            seen.add(u)
            todo.extend(uses[u])
    return seen


def owner(root, layers, path):
    """The layer whose folder holds path, or None."""
    rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
    first = rel.split(os.sep)[0]
    return first if first in layers else None


def resolve(root, layers, including_file, name):
    """The file that #include "name" in including_file reaches, or None.

    A bare name found in more than one layer is ambiguous: the result would
    depend on the order of the include directories, so it is an error.
    """
    beside = os.path.join(os.path.dirname(including_file), name)
    if os.path.isfile(beside):
        return beside, None
    found = [os.path.join(root, layer, name) for layer in layers]
    found = [f for f in found if os.path.isfile(f)]
    if len(found) > 1:
        where = ", ".join(owner(root, layers, f) for f in found)
        return None, f'"{name}" exists in more than one layer ({where})'
    if found:
        return found[0], None
    from_root = os.path.join(root, name)
    if os.path.isfile(from_root):
        return from_root, None
    return None, None


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    uses = parse_graph(argv[2:])
    layers = list(uses)
    faults = []
    checked = 0
    for layer in layers:
        for u in uses[layer]:
            if layer in reachable(uses, u):
                faults.append(f"layers {layer} and {u} use each other")
        allowed = reachable(uses, layer) | {layer}
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(folder, file_name)
                shown = os.path.relpath(path, root)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target, problem = resolve(root, layers, path, m.group(1))
                        if problem:
                            faults.append(f"{shown}:{number}: {problem}")
                            continue
                        if target is None:
                            continue
                        reached = owner(root, layers, target)
                        if reached is not None and reached not in allowed:
                            below = ", ".join(sorted(allowed - {layer}))
                            may = f"only {below}" if below else "no other layer"
                            faults.append(
                                f"{shown}:{number}: includes \"{m.group(1)}\" of layer "
                                f"{reached}; {layer} may use {may}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the layer order")
        return 1
    print(f"check_layers: {checked} files of {len(layers)} layers include only downward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
