#!/usr/bin/env python3
"""Stages the served front end into one folder, the input of the asset table.

usage: stage_assets.py --root SRC --out DIR --font TTF --font-bold TTF --font-copyright FILE
                       [--page-setting NAME=VALUE]...

The folder receives:
  * every file under SRC/ui/ (hidden files skipped), at its path in ui/;
  * every page assembled from SRC/pages/<name>/ (a folder with parts.txt) as <name>.html (a
    folder without one, such as pages/shared/, only holds pieces that pages list);
    in these pages and in the .html files of ui/, each @NAME@ is replaced by the build setting
    NAME given with --page-setting, escaped for HTML;
  * every script joined from SRC/pages/<name>/ whose parts.txt lists .js pieces alone, as
    <name>.js: the pieces one after the other, as they are (each a script of its own);
  * vendor/: the two page libraries from SRC/node_modules (at the versions SRC/package.json
    pins), the Arabic font and its licence text;
  * the Arabic font's bold face, as a data URL in the prescription style sheet in place of its
    marker (the served file set is fixed, so the face travels inside a file already served).
Two sources for one served path is an error. The folder is built beside the target and swapped
in whole, so a failed step leaves the previous one untouched.
"""
import argparse
import base64
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Served name -> (npm package, file inside it).
LIBRARIES = {
    "vendor/jspdf.umd.min.js": ("jspdf", "dist/jspdf.umd.min.js"),
    "vendor/html2canvas.min.js": ("html2canvas", "dist/html2canvas.min.js"),
}
FONT = "vendor/NotoSansArabic.ttf"
FONT_LICENCE = "vendor/NotoSansArabic-OFL.txt"
# Served style sheet -> the marker in it that the bold face's data URL replaces.
BOLD_FONT_SHEET = ("ordonnance-settings.css", "@TNV_FONT_ARABIC_BOLD@")


class StageError(Exception):
    pass


def ofl_text(copyright_file):
    """The font's licence from the distribution's machine-readable copyright file: the
    copyright lines of the fonts, the grant and the full licence paragraph."""
    with open(copyright_file, encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")

    def fields(par):
        out, key = {}, None
        for line in par.split("\n"):
            if line.startswith(" ") and key:
                out[key].append(line[1:])
            elif ":" in line:
                key, _, value = line.partition(":")
                out[key] = [value.strip()] if value.strip() else []
        return out

    def unfold(lines):
        return "\n".join("" if l.strip() == "." else l for l in lines)

    header = licence = None
    for par in paragraphs:
        f = fields(par)
        if header is None and f.get("Files") == ["*"] and f.get("License") == ["OFL-1.1"]:
            header = "Copyright " + "\nCopyright ".join(l.strip() for l in f.get("Copyright", []))
            header += "\n\n" + unfold(f.get("License-Grant", []))
        elif "Files" not in f and f.get("License", [""])[0] == "OFL-1.1" and len(f["License"]) > 1:
            licence = unfold(f["License"][1:])
    if header is None or licence is None:
        raise StageError(f"licence OFL introuvable dans {copyright_file}")
    return f"{header}\n\nSIL OPEN FONT LICENSE Version 1.1\n\n{licence}\n"


def add(staged, served, source):
    if served in staged:
        raise StageError(f"« {served} » vient de deux sources : {staged[served]} et {source}")
    staged[served] = source


def library_file(root, wanted, package, inner):
    pkg_dir = os.path.join(root, "node_modules", package)
    try:
        with open(os.path.join(pkg_dir, "package.json"), encoding="utf-8") as f:
            version = json.load(f)["version"]
    except OSError:
        version = None
    if version != wanted:
        raise StageError(
            f"{package} {wanted} attendu dans node_modules (trouvé : {version or 'rien'}) ; "
            "lancez scripts/install-deps.sh")
    return os.path.join(pkg_dir, inner)


PAGE_SETTING_RE = re.compile(r"@(TNV_[A-Z0-9_]+)@")


def apply_page_settings(path, settings):
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def value(m):
        if m.group(1) not in settings:
            raise StageError(f"{path} : réglage de construction {m.group(1)} inconnu")
        return html.escape(settings[m.group(1)], quote=True)

    with open(path, "w", encoding="utf-8") as f:
        f.write(PAGE_SETTING_RE.sub(value, text))


def listed_pieces(folder):
    """The pieces folder/parts.txt lists, in order (blank lines and '#' lines skipped)."""
    with open(os.path.join(folder, "parts.txt"), encoding="utf-8") as f:
        return [rel for rel in (line.strip() for line in f) if rel and not rel.startswith("#")]


def join_script(script_dir, pieces, out):
    """The .js pieces joined in order; a piece that does not end its last line gets the line
    ended."""
    text = ""
    for rel in pieces:
        with open(os.path.join(script_dir, rel), encoding="utf-8") as piece:
            part = piece.read()
        text += part if part.endswith("\n") else part + "\n"
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


def embed_bold_font(tmp, font):
    sheet, marker = BOLD_FONT_SHEET
    path = os.path.join(tmp, sheet)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        raise StageError(f"{sheet} introuvable pour la police grasse")
    if text.count(marker) != 1:
        raise StageError(f"{sheet} : le repère {marker} doit y figurer une fois")
    with open(font, "rb") as f:
        url = "data:font/ttf;base64," + base64.b64encode(f.read()).decode("ascii")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(marker, url))


def stage(args, tmp):
    root = os.path.abspath(args.root)
    staged = {}  # served path -> source description
    ui = os.path.join(root, "ui")
    if os.path.isdir(ui):
        for dirpath, dirnames, filenames in os.walk(ui):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.startswith("."):
                    continue
                src = os.path.join(dirpath, name)
                served = os.path.relpath(src, ui).replace(os.sep, "/")
                add(staged, served, src)
                os.makedirs(os.path.dirname(os.path.join(tmp, served)), exist_ok=True)
                shutil.copyfile(src, os.path.join(tmp, served))
                if name.endswith(".html"):
                    apply_page_settings(os.path.join(tmp, served), args.page_settings)

    pages = os.path.join(root, "pages")
    if os.path.isdir(pages):
        for name in sorted(os.listdir(pages)):
            page_dir = os.path.join(pages, name)
            if name.startswith(".") or not os.path.isfile(os.path.join(page_dir, "parts.txt")):
                continue
            pieces = listed_pieces(page_dir)
            if pieces and all(rel.endswith(".js") for rel in pieces):
                add(staged, name + ".js", page_dir)
                join_script(page_dir, pieces, os.path.join(tmp, name + ".js"))
                continue
            served = name + ".html"
            add(staged, served, page_dir)
            r = subprocess.run([sys.executable, os.path.join(root, "scripts", "assemble_page.py"),
                                page_dir, os.path.join(tmp, served)])
            if r.returncode != 0:
                raise StageError(f"assemblage de {page_dir} échoué")
            apply_page_settings(os.path.join(tmp, served), args.page_settings)

    with open(os.path.join(root, "package.json"), encoding="utf-8") as f:
        pinned = json.load(f).get("dependencies", {})
    os.makedirs(os.path.join(tmp, "vendor"), exist_ok=True)
    for served, (package, inner) in LIBRARIES.items():
        src = library_file(root, pinned.get(package), package, inner)
        add(staged, served, src)
        shutil.copyfile(src, os.path.join(tmp, served))
    add(staged, FONT, args.font)
    shutil.copyfile(args.font, os.path.join(tmp, FONT))
    embed_bold_font(tmp, args.font_bold)
    add(staged, FONT_LICENCE, args.font_copyright)
    with open(os.path.join(tmp, FONT_LICENCE), "w", encoding="utf-8") as f:
        f.write(ofl_text(args.font_copyright))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--font", required=True)
    p.add_argument("--font-bold", required=True)
    p.add_argument("--font-copyright", required=True)
    p.add_argument("--page-setting", action="append", default=[], metavar="NAME=VALUE")
    args = p.parse_args()
    args.page_settings = dict(s.partition("=")[::2] for s in args.page_setting)

    out = os.path.abspath(args.out)
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(dir=parent, prefix=".staging-")
    try:
        stage(args, tmp)
    except (StageError, OSError) as e:
        shutil.rmtree(tmp, ignore_errors=True)
        print(f"stage_assets : {e}", file=sys.stderr)
        return 1
    old = None
    if os.path.exists(out):
        old = tempfile.mkdtemp(dir=parent, prefix=".old-")
        os.rename(out, os.path.join(old, "x"))
    os.rename(tmp, out)
    if old:
        shutil.rmtree(old, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
