#!/usr/bin/env bash
# The sealed export and its import, one after the other, several times in the real window, the
# way a doctor does them: the export's passphrase typed twice and its file named in the save
# dialog; the import confirmed, its file chosen, its passphrase typed, the file chosen again,
# and the page reloaded by the restore. Each question and file dialog is left open for a while
# before it is answered, longer than the web engine keeps an idle script context, so every
# answer reaches a page whose engine state has moved on. The program must stay up through all
# of it, each export must be written and each import must reload the page.
#
# Every step waits for what the window shows or what was written, never for a fixed time; the
# only pauses are the doctor's own, while a dialog is open.
source "$(dirname "$0")/lib.sh"

pin=482915
phrase=sauvegarde-du-cabinet
rounds=2
# Longer than the engine's idle limit for its script context (10 s, checked every 10 s).
think=22
export HOME="$work/home"
mkdir -p "$HOME" "$work/files"
# The web view's cache as an earlier version left it, readable by everyone.
cache="$work/cache/org.tarnovelle.desktop"
mkdir -p -m 0755 "$cache/webview"
chmod 0755 "$cache"

win_host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
{"cmd": "save_setting", "args": {"keyName": "halvexis_profil", "value": {"nom": "Amine Haddad", "specialite": "Pédiatrie"}}}
JSON

win_display
win_start >"$work/out"
win_wait_window
win_unlock "$pin"

step=start
alive() {
  if ! kill -0 "$app_pid" 2>/dev/null; then
    local rc=0
    wait "$app_pid" || rc=$?
    app_pid=
    fail "the window vanished (status $rc) during round $round: $step"
  fi
}

# A dialog of the program other than its main window, whose title matches; sets $dlg.
dlg=
_dialog_up() {
  alive
  dlg=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$win" | head -1 || true)
  [[ -n $dlg ]]
}
wait_dialog() { win_until 180 _dialog_up "$1" || { win_shot exchange-fail; fail "no dialog $1 during round $round: $step"; }; }
_dialog_gone() { alive; ! xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qvx "$win"; }

# The doctor reads the dialog and takes a moment before answering it.
ponder() {
  local end=$((SECONDS + think))
  while ((SECONDS < end)); do
    alive
    sleep 1
  done
}

# Names a file in the open file dialog: its location field takes the whole path.
choose_file() {
  local tries=0
  until _dialog_gone '^Tarnovelle$'; do
    ((tries++ < 3)) || { win_shot exchange-fail; fail "the file dialog did not take $1 during round $round: $step"; }
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key ctrl+l
    win_until 10 _dialog_up '^Tarnovelle$' || true
    xdotool key ctrl+a
    xdotool type --delay 40 "$1"
    xdotool key Return
    win_until 20 _dialog_gone '^Tarnovelle$' && break
  done
}

blue_at() {
  local rgb
  rgb=$(win_pixel exchange "$((ox + $1))" "$((oy + $2))")
  ((16#${rgb:4:2} > 16#${rgb:0:2} + 60))
}
# Places inside the window: the settings button of the top bar, the "Données" entry, the
# "Exporter (Sécurisé)" and "Importer une sauvegarde" buttons, and the "Valider" button of the
# passphrase dialog (export: two fields; import: one).
gear=(1229 33)
data_entry=(149 409)
export_button=(457 331)
import_button=(481 523)
valider_export=(825 555)
valider_import=(825 484)
# The passphrase fields: the export's two, the import's one.
phrase_export=(639 418)
confirm_export=(639 500)
phrase_import=(639 429)

data_panel() { alive && win_shot exchange && blue_at "${export_button[@]}"; }
passphrase_export() { alive && win_shot exchange && blue_at "${valider_export[@]}"; }
passphrase_import() { alive && win_shot exchange && blue_at "${valider_import[@]}"; }
settings_gone() { alive && win_shot exchange && ! blue_at "${export_button[@]}"; }
# The settings button, then the "Données" entry, until the data panel shows; a click that came
# before the page took it is given again.
open_data_panel() {
  local tries=0
  until data_panel; do
    ((tries++ < 5)) || { win_shot exchange-fail; fail "the data panel did not open during round $round"; }
    xdotool mousemove --window "$win" "${gear[@]}" click 1 mousemove --window "$win" 640 780
    win_until 5 data_panel && break
    xdotool mousemove --window "$win" "${data_entry[@]}" click 1 mousemove --window "$win" 640 780
    win_until 20 data_panel && break
  done
}

sealed() { [[ -s $1 ]] && [[ $(head -c 4 "$1") == TNV1 ]]; }

round=0
open_data_panel
for ((round = 1; round <= rounds; round++)); do
  file="$work/files/cabinet-$round.tnv"

  step="sealed export"
  win_click_until "${export_button[@]}" "the export's passphrase dialog did not open" passphrase_export
  # A key the page did not take (a busy machine) shows as the two entries differing: both are
  # typed again until the save dialog comes.
  tries=0
  until _dialog_up '^Tarnovelle$'; do
    ((tries++ < 5)) || { win_shot exchange-fail; fail "round $round: the export's passphrase was never taken"; }
    for field in "${phrase_export[*]}" "${confirm_export[*]}"; do
      read -r fx fy <<<"$field"
      xdotool mousemove --window "$win" "$fx" "$fy" click 1
      xdotool key ctrl+a
      xdotool type --delay 80 "$phrase"
    done
    xdotool mousemove --window "$win" "${valider_export[@]}" click 1
    win_until 60 _dialog_up '^Tarnovelle$' && break
  done
  ponder
  choose_file "$file"
  win_until 240 sealed "$file" || fail "round $round: the export wrote no sealed file"

  step="import question"
  win_click_until "${import_button[@]}" "the import's question did not open" _dialog_up '^Importer une sauvegarde$'
  ponder
  read -r w h < <(xwininfo -id "$dlg" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w" "h}')
  # "Oui" is the right-hand button of the question's bottom row.
  xdotool mousemove --window "$dlg" $((w * 3 / 4)) $((h - 16)) click 1
  step="import, first file dialog"
  wait_dialog '^Tarnovelle$'
  choose_file "$file"
  step="import passphrase"
  win_until 240 passphrase_import || { win_shot exchange-fail; fail "round $round: the import asked no passphrase"; }
  xdotool mousemove --window "$win" "${phrase_import[@]}" click 1
  xdotool type --delay 80 "$phrase"
  xdotool mousemove --window "$win" "${valider_import[@]}" click 1
  step="import, second file dialog"
  wait_dialog '^Tarnovelle$'
  ponder
  choose_file "$file"
  step="restore and reload"
  win_until 300 settings_gone || { win_shot exchange-fail; fail "round $round: the page was not reloaded after the import"; }
  step="back to the data panel"
  open_data_panel
done

alive
# What the exports and imports left to other users and to the desktop's recent files.
for d in "$cache" "$cache/webview"; do
  [[ $(stat -c %a "$d") == 700 ]] || fail "the cache folder $d has mode $(stat -c %a "$d"), not 700"
done
recent="$work/xdg/recently-used.xbel"
if [[ -e $recent ]] && grep -q 'cabinet-' "$recent"; then
  fail "the recently used files name the exported file: $(grep -o '[^"]*cabinet-[^"]*' "$recent" | head -1)"
fi
win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
echo "window exchange test: $rounds rounds of export and import passed"
