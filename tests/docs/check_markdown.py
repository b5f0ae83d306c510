#!/usr/bin/env python3
"""Checks the project's Markdown as a renderer would read it: every code fence closed (a fence
with a language inside an open block is taken as the sign of one left open), and
every link to a file of the repository (and to a heading in it) leading somewhere.

Usage: check_markdown.py ROOT. Exits 1 naming each fault, 0 when there is none.
"""

import os
import re
import subprocess
import sys

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})(.*)$")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    """A heading's anchor as GitHub makes it: lower case, punctuation dropped, spaces to dashes."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def read(path):
    """The lines outside code fences, and the faults of the fences themselves."""
    faults, prose, opened = [], [], None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line.rstrip("\n"))
            if opened is None:
                if fence:
                    opened = (number, fence.group(1))
                else:
                    prose.append((number, line))
            elif fence and fence.group(1)[0] == opened[1][0] and \
                    len(fence.group(1)) >= len(opened[1]) and not fence.group(2).strip():
                opened = None
            elif fence and fence.group(2).strip():
                # A fence with a language within a block: the block before it was left open,
                # and what follows renders as code.
                faults.append(f"{path}:{number}: code fence {fence.group(0).strip()} within the "
                              f"block opened at line {opened[0]}, which is never closed")
    if opened is not None:
        faults.append(f"{path}:{opened[0]}: code fence {opened[1]} is never closed")
    return prose, faults


def anchors(prose):
    found, seen = set(), {}
    for _, line in prose:
        if line.startswith("#"):
            name = slug(line.lstrip("#"))
            count = seen.get(name, 0)
            seen[name] = count + 1
            found.add(name if count == 0 else f"{name}-{count}")
    return found


def main(root):
    files = subprocess.run(["git", "ls-files", "*.md"], cwd=root, capture_output=True,
                           text=True).stdout.split()
    if not files:  # not a checkout: every Markdown file under ROOT
        files = [os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root)
                 for n in names if n.endswith(".md") and "/build" not in d]
    # The README at least: a root without it is a wrong root, not a clean one.
    if "README.md" not in files:
        print(f"{root}: no README.md among {len(files)} Markdown files: not the project's root")
        return 1
    pages = {path: read(os.path.join(root, path)) for path in files}
    faults = [fault for _, page_faults in pages.values() for fault in page_faults]
    for path, (prose, _) in pages.items():
        for number, line in prose:
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z]+:", target):
                    continue  # https:, mailto:
                name, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name \
                    else path
                where = f"{path}:{number}: link to {target}"
                if not os.path.exists(os.path.join(root, linked)):
                    faults.append(f"{where}: no such file")
                elif anchor and linked.endswith(".md"):
                    page = pages.get(linked) or read(os.path.join(root, linked))
                    if anchor not in anchors(page[0]):
                        faults.append(f"{where}: no such heading")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
