#!/usr/bin/env python3
"""Every relative link of the Markdown manuals resolves.

usage: check_links.py ROOT FILE...

A link to a file must name one that exists (relative to the linking file);
a link with #anchor must name a heading of its target by the slug rule of
the usual Markdown hosting: lower case, everything but letters, digits,
spaces, '-' and '_' dropped, spaces made '-', and a repeated slug numbered
-1, -2, ... Links inside code (fenced blocks, `spans`) are text, not links.
Prints every broken link as FILE:LINE and exits 1 when there is one.
"""

import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")


def slug(text):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def prose_lines(path):
    """(line number, text) of the lines outside fenced code."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if not fenced:
                yield n, line.rstrip("\n")


def anchors(path, cache={}):
    if path not in cache:
        seen, found = {}, set()
        for _, line in prose_lines(path):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def check(path, root):
    broken = []
    for n, line in prose_lines(path):
        for m in LINK.finditer(CODE_SPAN.sub("", line)):
            target = m.group(1)
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue
            file, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            where = f"{os.path.relpath(path, root)}:{n}"
            if not os.path.exists(dest):
                broken.append(f"{where}: {target}: no file {os.path.relpath(dest, root)}")
            elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                broken.append(f"{where}: {target}: no heading #{anchor} in "
                              f"{os.path.relpath(dest, root)}")
    return broken


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, files = argv[1], argv[2:]
    broken = [b for f in files for b in check(f, root)]
    for b in broken:
        print(f"BROKEN: {b}")
    print(f"{len(files)} files, {len(broken)} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
