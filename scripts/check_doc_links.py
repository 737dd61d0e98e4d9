#!/usr/bin/env python3
"""Checks the links between the project's pages: every relative link or
picture in README.md, docs/*.md and the folders' README.md files must name
a file that exists, and a #part of a Markdown page must name one of its
headings (as the page's renderer makes heading anchors: lower case,
punctuation dropped, blanks as hyphens).

    python3 scripts/check_doc_links.py [SOURCE_DIR]

Prints each broken link and exits 1 when there is one."""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def pages(top):
    found = [os.path.join(top, "README.md")]
    found += sorted(glob.glob(os.path.join(top, "docs", "*.md")))
    found += sorted(glob.glob(os.path.join(top, "*", "README.md")))
    return [p for p in found if os.path.isfile(p)]


def prose(path):
    """The page's lines outside code blocks, with their numbers."""
    in_fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                in_fence = not in_fence
                continue
            if not in_fence and not line.startswith("    "):
                yield number, line


def anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    names = set()
    for _, line in prose(path):
        m = re.match(r"#+\s+(.*)", line)
        if not m:
            continue
        name = anchor(m.group(1))
        # A repeated heading gets -1, -2, ... after the first.
        count = seen.get(name, 0)
        seen[name] = count + 1
        names.add(name if count == 0 else "%s-%d" % (name, count))
    return names


def broken_links(path):
    for number, line in prose(path):
        for target in LINK.findall(line):
            if re.match(r"[a-z]+:", target):
                continue  # an address on the web, not a page of ours
            file_part, _, part = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            if not os.path.exists(where):
                yield number, target, "no such file"
            elif part and where.endswith(".md") and part not in anchors(where):
                yield number, target, "no heading #" + part


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    bad = 0
    for page in pages(top):
        for number, target, why in broken_links(page):
            print("%s:%d: %s: %s" % (os.path.relpath(page, top), number, target, why))
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
