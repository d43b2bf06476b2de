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

win_step=start
# The doctor reads the dialog and takes a moment before answering it.
ponder() {
  local end=$((SECONDS + think))
  while ((SECONDS < end)); do
    win_alive
    sleep 1
  done
}

# Places inside the window: the "Importer une sauvegarde" button and the "Valider" button and
# passphrase field of the import's passphrase dialog.
import_button=(481 523)
valider_import=(825 484)
phrase_import=(639 429)

passphrase_import() { win_alive && win_shot "$_win_tag" && win_blue_at "${valider_import[@]}"; }
# The page the restore reloads opens on the dashboard, whose tab in the top bar is white; the
# settings page lights neither that tab nor the cabinet's beside it. The settings page's own
# look cannot tell: where the file dialog stood, the old page may not be drawn again yet.
dashboard_tab=(515 20)
cabinet_tab=(650 20)
reloaded() {
  win_alive && win_shot "$_win_tag" &&
    [[ $(win_at "$_win_tag" "${dashboard_tab[@]}") == FFFFFF && $(win_at "$_win_tag" "${cabinet_tab[@]}") != FFFFFF ]]
}

round=0
win_open_data_panel
for ((round = 1; round <= rounds; round++)); do
  file="$work/files/cabinet-$round.tnv"

  win_step="round $round: sealed export"
  win_sealed_export "$file" "$phrase" ponder

  win_step="round $round: import question"
  win_click_until "${import_button[@]}" "the import's question did not open" win_dialog_up '^Importer une sauvegarde$'
  ponder
  read -r w h < <(xwininfo -id "$dlg" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w" "h}')
  # "Oui" is the right-hand button of the question's bottom row.
  xdotool mousemove --window "$dlg" $((w * 3 / 4)) $((h - 16)) click 1
  win_step="round $round: import, first file dialog"
  win_wait_dialog '^Tarnovelle$'
  win_choose_file "$file"
  win_step="round $round: import passphrase"
  win_until 240 passphrase_import || { win_shot "$_win_tag-fail"; fail "$win_step: the import asked no passphrase"; }
  xdotool mousemove --window "$win" "${phrase_import[@]}" click 1
  xdotool type --delay 80 "$phrase"
  xdotool mousemove --window "$win" "${valider_import[@]}" click 1
  win_step="round $round: import, second file dialog"
  win_wait_dialog '^Tarnovelle$'
  ponder
  win_choose_file "$file"
  win_step="round $round: restore and reload"
  win_until 300 reloaded || { win_shot "$_win_tag-fail"; fail "$win_step: the page was not reloaded after the import"; }
  win_step="round $round: back to the data panel"
  win_open_data_panel
done

win_alive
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
