#!/usr/bin/env python3
"""Assembles one served page from its pieces.

usage: assemble_page.py PAGE_DIR OUT_FILE

PAGE_DIR/parts.txt lists the pieces in order, one path (relative to PAGE_DIR) a line; blank lines
and lines starting with '#' are skipped. A .html piece is copied as it is, a .css piece is wrapped
in <style>, a .js piece in <script>. Each piece is preceded by an HTML comment naming it (after
the doctype line when the piece opens with one), and each script ends with a sourceURL comment,
so an error points at "agenda/agenda.js:123" rather than at a line of the whole page. The output
is written to a temporary file and renamed into place, so a failed build never leaves half a page.
"""
import os
import sys
import tempfile


def named(rel, text):
    """The piece behind a comment naming it; a doctype stays first in the page."""
    comment = "<!-- " + rel.replace("--", "- -") + " -->\n"
    if text[:9].lower() == "<!doctype":
        first, nl, rest = text.partition("\n")
        return first + nl + comment + rest
    return comment + text


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    page_dir, out = sys.argv[1], sys.argv[2]
    chunks = []
    with open(os.path.join(page_dir, "parts.txt"), encoding="utf-8") as f:
        for line in f:
            rel = line.strip()
            if not rel or rel.startswith("#"):
                continue
            with open(os.path.join(page_dir, rel), encoding="utf-8") as piece:
                text = piece.read()
            if rel.endswith(".css"):
                text = "<style>\n" + text + "</style>\n"
            elif rel.endswith(".js"):
                # The script starts on the <script> line, so its line numbers are the file's.
                text = ("<script>" + text + ("" if text.endswith("\n") else "\n")
                        + "//# sourceURL=" + rel + "\n</script>\n")
            elif not rel.endswith(".html"):
                print(f"assemble_page: unknown piece type: {rel}", file=sys.stderr)
                return 1
            chunks.append(named(rel, text))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(out)), prefix=".page-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write("".join(chunks))
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
