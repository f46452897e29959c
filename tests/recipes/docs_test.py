"""README.md and doc/recipes.md: how a recipe is found in them, and the links between them.

First the lookup of the recipe tests on scratch files: a marked block is found in either file,
and a marker that is in neither, in both, twice in one, or that has no whole block after it,
fails the test that asks for it. Then the two real files: every recipe marker is in exactly one
place and has its block, and every link to a file or a heading of the source tree leads there
(a heading's anchor is its text in lower case, without punctuation, blanks as hyphens).
Usage: docs_test.py [TESSAVO TESSAVO_MAKE_SAMPLE TESSAVO_ANSWERS] (ctest passes them; unused)
"""

import contextlib
import io
import os
import re
import tempfile

from recipes import DOCS, SOURCE_DIR, check, readme_block

BLOCK = ["<!-- recipe: one -->", "```sh", "echo one", "```"]

# name, README.md lines, doc/recipes.md lines, the block found or the start of the failure
LOOKUP_CASES = [
    ("in README.md", BLOCK, ["# Recipes"], "echo one\n"),
    ("in doc/recipes.md", ["# Tessavo"], ["text", ""] + BLOCK, "echo one\n"),
    ("a blank line before the block", ["<!-- recipe: one -->", "", "```sh", "a", "b", "```"], [],
     "a\nb\n"),
    ("in both files", BLOCK, BLOCK, "FAIL: README.md and doc/recipes.md have 2 blocks marked"),
    ("twice in one file", BLOCK + [""] + BLOCK, [], "FAIL: README.md and doc/recipes.md have 2"),
    ("in neither", ["<!-- recipe: two -->"], ["<!-- recipe: one-two -->"],
     "FAIL: README.md and doc/recipes.md have no block marked"),
    ("only inside other text", ["see <!-- recipe: one --> here"], [], "FAIL: README.md and doc/"),
    ("no block after it", [], ["<!-- recipe: one -->", "text"], "FAIL: no code block after"),
    ("a block without its end", ["<!-- recipe: one -->", "```sh", "echo one"], [],
     "FAIL: unterminated code block after"),
]


def lookup(readme_lines, recipes_lines):
    """readme_block("one") on scratch copies of the two files: (block, None) or (None, message)."""
    with tempfile.TemporaryDirectory(prefix="tessavo-docs-") as root:
        paths = (os.path.join(root, "README.md"), os.path.join(root, "doc", "recipes.md"))
        os.makedirs(os.path.dirname(paths[1]))
        for path, lines in zip(paths, (readme_lines, recipes_lines)):
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        err = io.StringIO()
        try:
            with contextlib.redirect_stderr(err):
                return readme_block("one", docs=paths), None
        except SystemExit:
            # The messages name the files relative to the source tree; here that is the
            # scratch directory's path, so only the file names are compared.
            return None, err.getvalue().replace(os.path.relpath(root, SOURCE_DIR) + os.sep, "")


for name, readme_lines, recipes_lines, expected in LOOKUP_CASES:
    found, message = lookup(readme_lines, recipes_lines)
    if expected.startswith("FAIL:"):
        check(found is None, "lookup %s: found %r" % (name, found))
        check(message.startswith(expected), "lookup %s: %r, not %r…" % (name, message, expected))
    else:
        check(found == expected, "lookup %s: %r, not %r (%s)" % (name, found, expected, message))
    print("ok: lookup %s" % name)


def outside_code(text):
    """The lines of a Markdown text outside fenced blocks, with inline code blanked."""
    lines, fenced = [], False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            lines.append("")
        else:
            lines.append("" if fenced else re.sub(r"`[^`]*`", "``", line))
    return lines


def anchors(path):
    """The anchors of the headings of a Markdown file."""
    out, seen = set(), {}
    for line in outside_code(open(path, encoding="utf-8").read()):
        m = re.match(r"#{1,6} +(.*?) *$", line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            out.add(slug if n == 0 else "%s-%d" % (slug, n))
    return out


markers = {}
links = 0
for doc in DOCS:
    text = open(doc, encoding="utf-8").read()
    for name in re.findall(r"^<!-- recipe: (\S+) -->$", text, re.M):
        markers.setdefault(name, []).append(os.path.relpath(doc, SOURCE_DIR))
    for number, line in enumerate(outside_code(text), 1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target):
                continue  # a web address
            where = "%s line %d: link %s" % (os.path.relpath(doc, SOURCE_DIR), number, target)
            path, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
            check(os.path.exists(path), "%s: no such file" % where)
            if anchor:
                check(path.endswith(".md") and anchor in anchors(path),
                      "%s: no such heading (the anchors: %s)" % (where, sorted(anchors(path))))
            links += 1
check(markers, "no recipe marker in %s" % ", ".join(DOCS))
for name, places in sorted(markers.items()):
    check(len(places) == 1, "recipe %s is marked %d times: %s" % (name, len(places), places))
    check(readme_block(name).strip(), "recipe %s has an empty block" % name)
print("%d recipes in one place each, %d links that lead where they say" % (len(markers), links))
