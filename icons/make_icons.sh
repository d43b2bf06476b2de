#!/usr/bin/env bash
# Draws the application icons (ImageMagick): a teal tile with a white page and a pulse line.
# Run again after changing the drawing; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1024x1024 gradient:'#14b8a6-#0f5f59' \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 48,48 975,975 200,200' \) \
  -compose DstIn -composite -compose Over \
  -fill white -stroke none -draw 'roundrectangle 262,170 762,854 56,56' \
  -fill '#0f766e' -draw 'roundrectangle 332,262 692,300 19,19' \
  -fill '#0f766e' -draw 'roundrectangle 332,350 602,384 17,17' \
  -fill none -stroke '#e11d48' -strokewidth 40 -draw 'stroke-linejoin round stroke-linecap round polyline 332,600 432,600 482,500 552,710 602,600 692,600' \
  -depth 8 "$tmp/master.png"

for s in 16 24 32 48 64 128 256 512 1024; do
  convert "$tmp/master.png" -filter Lanczos -resize ${s}x${s} -depth 8 "$tmp/$s.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" icon.ico

# ICNS: the 'icns' header, then one PNG per size, each tagged with its type and length.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
chunks = b""
for tag, size in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024)):
    data = open(f"{tmp}/{size}.png", "rb").read()
    chunks += tag + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(chunks) + 8) + chunks)
PY
