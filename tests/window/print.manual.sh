#!/usr/bin/env bash
# Prescriptions printed from the real window through the print dialog to a file ("Print to
# File", the dialog's own printer when no other is set up): a plain French sheet with a logo
# and an Arabic sheet with a background, each checked in the PDF: A5 pages, the page count,
# the embedded Arabic font, the images. The first page of each is kept as a PNG.
# Not yet run by CTest: it finds the list and the buttons by their place in the window and
# misses them when the machine is very busy. Run it as the window tests are run, e.g.
#   TNV_APP=... TNV_TEST_HOST=... TNV_SEND_CLOSE=... TNV_OUT=DIR bash tests/window/print.manual.sh
source "$(dirname "$0")/lib.sh"

pin=482915
data="$work/xdg/org.tarnovelle.desktop"
export HOME="$work/home"
mkdir -p "$HOME"

# The account, the profile and the two sheets are stored beforehand through the test host on
# the same data folder. The host lives as long as its standard input stays open.
mkfifo "$work/host-in"
"$TNV_TEST_HOST" --data-dir "$data" <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
host_pid=$!
exec 4>"$work/host-in"
for _ in $(seq 300); do grep -q '^READY ' "$work/host-out" && break; sleep 0.1; done
login_url=$(sed -n 's/^READY //p' "$work/host-out")
[[ -n $login_url ]] || fail "the test host did not start: $(cat "$work/host-err")"
python3 - "${login_url%/*}/_shell/invoke" "$pin" <<'PY' || fail "storing the sheets through the test host failed"
import base64, json, struct, sys, time, urllib.request, zlib

def call(cmd, **args):
    req = urllib.request.Request(sys.argv[1], json.dumps({"cmd": cmd, "args": args}).encode(),
                                 {"Content-Type": "application/json"})
    answer = json.load(urllib.request.urlopen(req))
    if not answer.get("ok"):
        raise SystemExit(f"{cmd}: {answer.get('error')}")

def png(w, h, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    return "data:image/png;base64," + base64.b64encode(data).decode()

call("create_account", password=sys.argv[2])
call("save_setting", keyName="halvexis_profil", value={"nom": "Amine Haddad", "specialite": "Pédiatrie", "noco": "16/0420"})
call("save_setting", keyName="halvexis_cabinet", value={"adresse": "5 rue Didouche, Alger", "telFixe": "021 11 22 33"})
layout = {"version": 1, "city": "Alger", "backgroundOpacity": 0.3, "size": 14, "twoDoctors": False}
meds = [{"name": f"Médicament {i}", "pos": "1 comprimé matin et soir", "dur": "7 jours"} for i in range(1, 4)]
# Saved one second apart: the list shows the newest first.
call("save_prescription", prescription={
    "id": "ar-1", "customName": "Arabe", "nom": "بن علي", "prenom": "نور", "date": "20/05/2024",
    "body": "\n".join(m["name"] for m in meds), "bodyMeds": meds, "d1Name": "Dr. Amine Haddad",
    "footTel": "الهاتف : 021 11 22 33",
    "presentation": {**layout, "language": "ar", "font": "'Noto Sans Arabic', sans-serif",
                     "logo": "", "background": png(148, 210, (219, 234, 254))}})
time.sleep(1.1)
call("save_prescription", prescription={
    "id": "fr-1", "customName": "Français", "nom": "Dupont", "prenom": "Jean", "date": "20/05/2024",
    "body": "Repos trois jours\nHydratation", "d1Name": "Dr. Amine Haddad",
    "presentation": {**layout, "language": "fr", "font": "'Times New Roman', Times, serif",
                     "logo": png(120, 80, (37, 99, 235)), "background": ""}})
PY
exec 4>&-
wait "$host_pid" || true

# Brightness (0-255) of one pixel of the window, x and y inside it.
pixel() {
  local origin
  origin=$(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x" "y}')
  set -- $origin "$1" "$2"
  import -window root -crop "1x1+$(($1 + $3))+$(($2 + $4))" -colorspace Gray -depth 8 txt:- | awk 'NR==2{gsub(/[()]/,"",$2); split($2,a,","); print int(a[1])}'
}
wait_pixel() {
  local end=$((SECONDS + $4))
  while ((SECONDS < end)); do
    [ "$(pixel "$1" "$2")" "$5" "$3" ] && return 0
    sleep 0.2
  done
  return 1
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }

# Prints the list item at height $1 through the dialog; the PDF lands as $2.
print_item() {
  local item_y=$1 out=$2 dialog= pdf=
  click 199 "$item_y"
  sleep 1
  click 1149 169
  for _ in $(seq 150); do
    dialog=$(xdotool search --onlyvisible --name '^(Print|Imprimer)$' 2>/dev/null | head -1 || true)
    [[ -n $dialog ]] && break
    sleep 0.2
  done
  [[ -n $dialog ]] || { win_shot "print-no-dialog-$out"; fail "no print dialog for $out"; }
  sleep 1
  win_shot "print-dialog-$out"
  # Its one printer, "Print to File", chosen with a double click, prints at once.
  xdotool mousemove --window "$dialog" 80 87 click --repeat 2 --delay 120 1
  for _ in $(seq 300); do
    pdf=$(find "$HOME" "$PWD" -maxdepth 3 -name '*.pdf' -newer "$work/host-out" 2>/dev/null | head -1)
    [[ -n $pdf ]] && ! xdotool search --onlyvisible --name '^(Print|Imprimer)$' >/dev/null 2>&1 && break
    sleep 0.2
  done
  [[ -n $pdf ]] || fail "the print of $out wrote no PDF"
  sleep 1
  mv "$pdf" "$TNV_OUT/$out.pdf"
  pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$TNV_OUT/$out.pdf" "$TNV_OUT/$out"
}

pages_of() { pdfinfo "$1" | awk '/^Pages:/{print $2}'; }
size_of() { pdfinfo "$1" | awk '/^Page size:/{printf "%d x %d", $3 + 0.5, $5 + 0.5}'; }

win_display
win_start >"$work/out"
win_wait_window
wait_pixel 640 177 150 60 -lt || fail "the login page did not appear"
sleep 1
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool type --delay 120 "$pin"
wait_pixel 36 30 180 180 -lt || fail "the application page did not appear after unlocking"
click 708 34
sleep 1
click 264 611
sleep 1
win_shot print-page

print_item 203 french
[[ $(size_of "$TNV_OUT/french.pdf") == "420 x 595" ]] || fail "the French sheet is not A5: $(size_of "$TNV_OUT/french.pdf")"
[[ $(pages_of "$TNV_OUT/french.pdf") -eq 1 ]] || fail "the French sheet has $(pages_of "$TNV_OUT/french.pdf") pages"
[[ $(pdfimages -list "$TNV_OUT/french.pdf" | tail -n +3 | wc -l) -ge 1 ]] || fail "the French sheet has no logo image"
pdftotext "$TNV_OUT/french.pdf" - | grep -q 'ORDONNANCE' || fail "the French sheet has no title"

print_item 255 arabic
[[ $(size_of "$TNV_OUT/arabic.pdf") == "420 x 595" ]] || fail "the Arabic sheet is not A5: $(size_of "$TNV_OUT/arabic.pdf")"
[[ $(pages_of "$TNV_OUT/arabic.pdf") -eq 1 ]] || fail "the Arabic sheet has $(pages_of "$TNV_OUT/arabic.pdf") pages"
pdffonts "$TNV_OUT/arabic.pdf" | grep -q 'NotoSansArabic' || fail "Noto Sans Arabic is not embedded: $(pdffonts "$TNV_OUT/arabic.pdf")"
[[ $(pdfimages -list "$TNV_OUT/arabic.pdf" | tail -n +3 | wc -l) -ge 1 ]] || fail "the Arabic sheet has no background image"

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
