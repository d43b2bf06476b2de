#!/usr/bin/env bash
# Prescriptions printed from the real window through the print dialog to a file: a plain French
# sheet with a logo, an Arabic sheet with a background, and a long Arabic sheet with a background
# that runs over three pages, each checked in its PDF (A5 pages, the page count, the embedded
# Arabic font and its bold face, the images, the background's opacity on every page, the text
# inside the margins of every page, no line cut between pages, an Arabic sheet right to left).
# The pages of each are kept as PNG in $TNV_OUT.
#
# The dialog starts from a GTK print-settings file (TNV_PRINT_SETTINGS) that chooses its
# "Print to File" printer and the output file, so the test only confirms it. Every step waits
# for what the window shows or what the print wrote, never for a fixed time.
source "$(dirname "$0")/lib.sh"

pin=482915
export HOME="$work/home"
mkdir -p "$HOME" "$work/pdf"

# The backgrounds: one flat colour each (the short and the long Arabic sheet), printed at 30 %
# over white paper.
bg_rgb="40 90 200"
long_rgb="200 120 40"
bg_opacity=0.3

# The account, the profile and the two sheets, stored beforehand through the test host.
python3 - "$pin" "$bg_rgb" "$bg_opacity" "$long_rgb" <<'PY' | win_host_calls >/dev/null
import base64, json, struct, sys, zlib

pin, rgb, opacity = sys.argv[1], [int(v) for v in sys.argv[2].split()], float(sys.argv[3])
long_rgb = [int(v) for v in sys.argv[4].split()]

def png(w, h, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    return "data:image/png;base64," + base64.b64encode(data).decode()

def call(cmd, **args):
    print(json.dumps({"cmd": cmd, "args": args}, ensure_ascii=False))

call("create_account", password=pin)
call("save_setting", keyName="halvexis_profil", value={"nom": "Amine Haddad", "specialite": "Pédiatrie", "noco": "16/0420"})
call("save_setting", keyName="halvexis_cabinet", value={"adresse": "5 rue Didouche, Alger", "telFixe": "021 11 22 33"})
layout = {"version": 1, "city": "Alger", "backgroundOpacity": opacity, "size": 14, "twoDoctors": False}
# An Arabic sheet of medication items over a background of one colour.
def arabic_sheet(id, name, meds, background):
    call("save_prescription", prescription={
        "id": id, "customName": name, "nom": "بن علي", "prenom": "نور", "date": "20/05/2024",
        "body": "\n".join(m["name"] for m in meds), "bodyMeds": meds, "d1Name": "Dr. Amine Haddad",
        "footTel": "الهاتف : 021 11 22 33",
        "presentation": {**layout, "language": "ar", "font": "'Noto Sans Arabic', sans-serif",
                         "logo": "", "background": png(148, 210, background)}})

arabic_sheet("ar-1", "Arabe", [{"name": f"Médicament {i}", "pos": "1 comprimé matin et soir", "dur": "7 jours"} for i in range(1, 4)], rgb)
call("save_prescription", prescription={
    "id": "fr-1", "customName": "Français", "nom": "Dupont", "prenom": "Jean", "date": "20/05/2024",
    "body": "Repos trois jours\nHydratation", "d1Name": "Dr. Amine Haddad",
    "presentation": {**layout, "language": "fr", "font": "'Times New Roman', Times, serif",
                     "logo": png(120, 80, (37, 99, 235)), "background": ""}})
# Twenty-four items: eight fit under the header of the first page, thirteen on the second.
arabic_sheet("ar-long", "Arabe long", [{"name": f"Médicament-{i:02d}", "pos": "قرص واحد صباحا ومساء بعد الأكل", "dur": "7 أيام"}
                                       for i in range(1, 25)], long_rgb)
PY

# What GTK calls its file printer in the program's language.
file_printer=$(TEXTDOMAINDIR=/usr/share/locale gettext -d gtk30 "Print to File")
settings="$work/print-settings.ini"
# The next print goes to $work/pdf/NAME.pdf.
print_to() {
  cat >"$settings" <<INI
[Print Settings]
printer=$file_printer
output-file-format=pdf
output-uri=file://$work/pdf/$1.pdf
INI
}

# The print dialog, titled in the program's language.
dialog_title="^(Print|$(TEXTDOMAINDIR=/usr/share/locale gettext -d gtk30 Print))\$"
dialog=
dialog_shown() {
  dialog=$(xdotool search --onlyvisible --name "$dialog_title" 2>/dev/null | head -1 || true)
  [[ -n $dialog ]]
}
dialog_gone() { ! dialog_shown; }
# A PDF is whole once its end marker is written.
pdf_complete() { [[ -s $1 ]] && tail -c 32 "$1" | grep -q '%%EOF' && pdfinfo "$1" >/dev/null 2>&1; }
# Every word of the PDF lies inside the sheet's margins, 12 mm at the top and bottom and 15 mm
# at the sides (a point less for rounding); sets $outside to the first word that does not.
outside=
text_inside_margins() {
  outside=$(pdftotext -bbox "$1" - | awk -v x0=41.5 -v y0=33 -v x1=378.5 -v y1=562 '
    /<word / {
      for (i = 2; i <= 5; i++) { split($i, kv, "\""); v[substr(kv[1], 1, length(kv[1]) - 1)] = kv[2] }
      if (v["xMin"] < x0 || v["yMin"] < y0 || v["xMax"] > x1 || v["yMax"] > y1) { print; exit }
    }')
  [[ -z $outside ]]
}
pages_of() { pdfinfo "$1" | awk '/^Pages:/{print $2}'; }
size_of() { pdfinfo "$1" | awk '/^Page size:/{printf "%d x %d", $3 + 0.5, $5 + 0.5}'; }

# Whether the colour HEX (RRGGBB) is within 6 levels per channel of "R G B".
rgb_near() {
  local got=$1 want i d
  read -r -a want <<<"$2"
  for i in 0 1 2; do
    d=$((16#${got:$((2 * i)):2} - want[i]))
    ((d >= -6 && d <= 6)) || return 1
  done
}
# The background's colour over white paper at its opacity.
on_paper() { awk -v o="$bg_opacity" '{for (i = 1; i <= 3; i++) printf "%d ", 255 - o * (255 - $i) + 0.5; print ""}' <<<"$1"; }
read -r -a bg_on_paper < <(on_paper "$bg_rgb")
read -r -a long_on_paper < <(on_paper "$long_rgb")

# Pages 1 to N of the printed sheet NAME show the background at its opacity ("R G B") in two
# corners, near the top and near the bottom, outside the text.
background_on_pages() {
  local page spot got
  for ((page = 1; page <= $2; page++)); do
    for spot in "4 4" "345 490"; do
      got=$(convert "$TNV_OUT/$1-$page.png" -format "%[hex:p{${spot/ /,}}]" info: | cut -c1-6)
      rgb_near "$got" "$3" || fail "page $page of the $1 sheet is $got at ($spot), not the background at its opacity ($3)"
    done
  done
}

# Places inside the window: the two rows of the list (the sheets were saved within the same
# second, so either may come first), the "Imprimer" button, and where the open sheet shows the
# French sheet's logo and the Arabic sheet's background (both white on the empty sheet).
rows=(207 262 317)
print_button=(1149 172)
logo_at=(765 370)
background_at=(510 300)
at() { win_pixel "$1" $((ox + $2)) $((oy + $3)); }

# The page is up once its blue "Imprimer" button is drawn where the hub is light.
page_shown() { win_shot print-page && (($(win_darkest print-page $((ox + print_button[0])) $((oy + print_button[1])) 0) < 180)); }
hub_shown() { win_shot print-hub && (($(win_darkest print-hub $((ox + 264)) $((oy + 328)) 8) < 90)); }

# The sheet the window shows: french, arabic, or nothing yet.
shown=
sheet_shown() {
  win_shot print-page
  shown=
  if [[ $(at print-page "${logo_at[@]}") == 2563EB ]]; then
    shown=french
  elif rgb_near "$(at print-page "${background_at[@]}")" "${bg_on_paper[*]}"; then
    shown=arabic
  elif rgb_near "$(at print-page "${background_at[@]}")" "${long_on_paper[*]}"; then
    shown=arabic-long
  fi
  [[ -n $shown ]]
}
# The list row at height Y is selected (its light blue fill, not the grey of a row under the
# pointer) and a saved sheet is drawn.
row_open() { sheet_shown && [[ $(at print-page 88 "$1") == EBF4FF ]]; }

# Opens the saved sheet NAME from whichever row holds it.
open_sheet() {
  local y
  for y in "${rows[@]}"; do
    win_click_until 160 "$y" "the list row at $y opened no sheet" row_open "$y"
    [[ $shown == "$1" ]] && return 0
  done
  fail "no row of the list opened the $1 sheet"
}

# Prints the open sheet through the dialog into $work/pdf/NAME.pdf, then keeps it as
# $TNV_OUT/NAME.pdf with its pages as NAME-1.png, NAME-2.png...
print_sheet() {
  local name=$1 pdf="$work/pdf/$1.pdf" tries=0
  echo "$SECONDS s: printing the $name sheet"
  print_to "$name"
  win_click_until "${print_button[@]}" "the Imprimer button opened no print dialog" dialog_shown
  win_shot "print-dialog-$name"
  # The dialog opens on "Print to File" and its file: Enter prints, once the printer is
  # listed. Enter is given again only while the dialog stays open.
  until dialog_gone; do
    ((tries++ < 5)) || fail "the print dialog for $name never printed"
    xdotool windowfocus --sync "$dialog" key Return 2>/dev/null || true
    win_until 30 dialog_gone && break
  done
  win_until 180 pdf_complete "$pdf" || fail "the print of $name wrote no whole PDF"
  mv "$pdf" "$TNV_OUT/$name.pdf"
  rm -f "$TNV_OUT/$name"-*.png
  pdftoppm -png -r 60 "$TNV_OUT/$name.pdf" "$TNV_OUT/$name"
}

win_display
win_start TNV_PRINT_SETTINGS="$settings" >"$work/out"
win_wait_window
echo "$SECONDS s: the window is up"
win_unlock "$pin"
echo "$SECONDS s: unlocked"
win_click_until 707 34 "the Cabinet button never showed the hub" hub_shown
win_click_until 264 611 "the Ordonnances card did not open the prescriptions page" page_shown

# The plain French sheet: one A5 page with its 12 mm margins, the logo image and the title.
open_sheet french
print_sheet french
pdf="$TNV_OUT/french.pdf"
[[ $(size_of "$pdf") == "420 x 595" ]] || fail "the French sheet is not A5: $(size_of "$pdf")"
[[ $(pages_of "$pdf") -eq 1 ]] || fail "the French sheet has $(pages_of "$pdf") pages, not 1"
[[ $(pdfimages -list "$pdf" | tail -n +3 | wc -l) -eq 1 ]] || fail "the French sheet does not hold its logo alone: $(pdfimages -list "$pdf")"
pdftotext "$pdf" - | grep -q 'O R D O N N A N C E\|ORDONNANCE' || fail "the French sheet has no title"
text_inside_margins "$pdf" || fail "text of the French sheet lies in the margins: $outside"

# The Arabic sheet with its background: one A5 page, the background over the whole page at its
# stored opacity, the text still inside the margins, Noto Sans Arabic embedded.
open_sheet arabic
print_sheet arabic
pdf="$TNV_OUT/arabic.pdf"
[[ $(size_of "$pdf") == "420 x 595" ]] || fail "the Arabic sheet is not A5: $(size_of "$pdf")"
[[ $(pages_of "$pdf") -eq 1 ]] || fail "the Arabic sheet has $(pages_of "$pdf") pages, not 1"
pdffonts "$pdf" | grep -q 'NotoSansArabic' || fail "Noto Sans Arabic is not embedded: $(pdffonts "$pdf")"
# The title and the doctor's name print in the font's own bold face.
pdffonts "$pdf" | grep -q 'NotoSansArabic-Bold' || fail "no text of the Arabic sheet is in Noto Sans Arabic Bold: $(pdffonts "$pdf")"
# Right to left as a whole though each item begins with a Latin name: on every item's line the
# duration ("7 jours") stands left of the name.
order=$(pdftotext -bbox "$pdf" - | awk -F'"' '
  />Médicament</ { n++; ny[n] = $4; nx[n] = $2 }
  />jours</ { m++; dy[m] = $4; dx[m] = $6 }
  END {
    for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) {
      d = ny[i] - dy[j]
      if (d < 4 && d > -4) printf "%s ", (dx[j] <= nx[i] ? "rtl" : "ltr")
    }
  }')
[[ $order == "rtl rtl rtl " ]] || fail "the Arabic sheet's items do not run right to left: $order"
[[ $(pdfimages -list "$pdf" | tail -n +3 | wc -l) -ge 1 ]] || fail "the Arabic sheet has no background image"
text_inside_margins "$pdf" || fail "text of the Arabic sheet lies in the margins: $outside"
background_on_pages arabic 1 "${bg_on_paper[*]}"

# The long Arabic sheet with its background: three A5 pages, each with the background at its
# opacity near its top and its bottom and the text inside its margins; every item's name once,
# in order, so that no line is cut in two or shown on two pages.
open_sheet arabic-long
print_sheet arabic-long
pdf="$TNV_OUT/arabic-long.pdf"
[[ $(size_of "$pdf") == "420 x 595" ]] || fail "the long Arabic sheet is not A5: $(size_of "$pdf")"
[[ $(pages_of "$pdf") -eq 3 ]] || fail "the long Arabic sheet has $(pages_of "$pdf") pages, not 3"
images=$(pdfimages -list "$pdf" | tail -n +3 | awk '{print $1}' | tr '\n' ' ')
[[ $images == "1 2 3 " ]] || fail "the long Arabic sheet does not have one background per page: $(pdfimages -list "$pdf")"
text_inside_margins "$pdf" || fail "text of the long Arabic sheet lies in the margins: $outside"
background_on_pages arabic-long 3 "${long_on_paper[*]}"
names=$(pdftotext -bbox "$pdf" - | awk -F'"' '/<page /{page++} />Médicament-[0-9]+</{y = $4; sub(/.*>Médicament-/, ""); sub(/<.*/, ""); print page, y, $0}' |
  sort -k1,1n -k2,2n | awk '{printf "%s ", $3}')
[[ $names == "$(seq -f '%02g' -s ' ' 1 24) " ]] || fail "the long Arabic sheet's items are not each printed once, in order: $names"
for page in 1 2 3; do
  [[ $(pdftotext -f $page -l $page "$pdf" - | grep -c 'Médicament-') -gt 0 ]] || fail "page $page of the long Arabic sheet holds no item"
done

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
echo "window print test: 1 passed, 0 failed (french.pdf, arabic.pdf, arabic-long.pdf and their pages as PNG in $TNV_OUT)"
