#!/usr/bin/env bash
# The on-screen Arabic keyboard in the real window types where the last click put the caret in a
# text area that already has the focus: the patient's Arabic name of a saved sheet gets one
# letter after a click on one side of it and one after a click on the other, and the sheet saved
# with that name holds each where it was clicked. Screenshots keyboard-*.png in $TNV_OUT.
#
# Every step waits for what the window shows, never for a fixed time.
source "$(dirname "$0")/lib.sh"

pin=482915
# The name as the page writes it in Arabic letters, then the two keys pressed, as UTF-8 bytes
# (a \u escape of bash depends on the locale, which may be C).
proposed=$'\xd9\x83\xd8\xa7\xd8\xb3\xd9\x8a'
ba=$'\xd8\xa8'
ta=$'\xd8\xaa'

win_host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
{"cmd": "save_setting", "args": {"keyName": "halvexis_profil", "value": {"nom": "Amine Haddad", "specialite": "Pédiatrie"}}}
{"cmd": "save_prescription", "args": {"prescription": {"id": "kb-1", "customName": "Clavier", "nom": "Kaci", "prenom": "Sami", "date": "20/05/2024", "body": "Repos", "d1Name": "Dr. Amine Haddad", "presentation": {"version": 1, "language": "ar", "city": "Alger", "logo": "", "background": "", "backgroundOpacity": 0.2, "font": "'Noto Sans Arabic', sans-serif", "size": 14, "twoDoctors": false}}}}
JSON

win_display
win_start >"$work/out"
win_wait_window
win_unlock "$pin"

at() { win_pixel "$1" $((ox + $2)) $((oy + $3)); }
dark_at() { win_darkest "$1" $((ox + $2)) $((oy + $3)) "$4"; }
shot() { win_shot "keyboard-$1"; }

hub_shown() { shot hub && (($(dark_at keyboard-hub 264 328 8) < 90)); }
# The prescriptions page: its blue "Imprimer" button where the hub is light.
page_shown() { shot page && (($(dark_at keyboard-page 1149 172 0) < 180)); }
# The saved sheet's row selected (its light blue fill).
row_open() { shot row && [[ $(at keyboard-row 88 207) == EBF4FF ]]; }
# Editing: the blue "Sauvegarder" button is shown on the toolbar's one row, where the white
# "Modifier" stands otherwise (above its text).
editing() { shot edit && (($(dark_at keyboard-edit 1056 162 0) < 180)); }
not_editing() { shot saved && (($(dark_at keyboard-saved 1056 162 0) > 200)); }
# The name dialog lays its dark veil over the page, right of its card.
veiled() { shot dialog && (($(dark_at keyboard-dialog 1200 750 0) < 200)); }
unveiled() { shot applied && (($(dark_at keyboard-applied 1200 750 0) > 200)); }
# The keyboard's panel over the veil, bottom left.
keyboard_shown() { shot keys && (($(dark_at keyboard-keys 40 700 0) > 200)); }

win_click_until 707 34 "the Cabinet button never showed the hub" hub_shown
win_click_until 264 611 "the Ordonnances card did not open the prescriptions page" page_shown
win_click_until 160 207 "the saved sheet did not open" row_open
win_click_until 1061 170 "Modifier did not start editing" editing
win_click_until 649 233 "Nom du patient en arabe opened no dialog" veiled
win_click_until 807 659 "Clavier arabe did not show the keyboard" keyboard_shown

# The dialog gives the name's field the focus. The field runs right to left: a click right of its
# text, a key; a click left of its text, another key. The first puts the caret before the name
# and the second after it (what the stored name shows); a keyboard that kept the caret of the
# focus would put both letters together.
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
click 1098 290
click 335 600
click 700 290
click 227 600
shot typed

win_click_until 991 659 "Appliquer did not close the dialog" unveiled
win_click_until 1056 172 "Sauvegarder did not save the sheet" not_editing

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"

name=$(win_host_calls <<JSON | tail -1
{"cmd": "verify_password", "args": {"password": "$pin"}}
{"cmd": "get_all_prescriptions", "args": {}}
JSON
)
nom=$(python3 -c 'import json, sys; print(next(r["nom"] for r in json.loads(sys.argv[1]) if r["id"] == "kb-1"))' "$name")
[[ $nom == "$ba$proposed$ta" ]] || fail "the keys did not type where the clicks put the caret: the name is $nom, not $ba$proposed$ta"
echo "window keyboard test: 1 passed, 0 failed (screenshots keyboard-*.png in $TNV_OUT)"
