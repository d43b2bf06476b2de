#!/usr/bin/env bash
# The page's own questions (window.confirm) in the real window: a dialog of the program titled
# with its name, not with the page's address, whose "OK" reaches the page (the patient is deleted).
#
# Every step waits for what the window shows or what was stored, never for a fixed time.
source "$(dirname "$0")/lib.sh"

pin=482915
data=$win_data
win_host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
{"cmd": "save_patient_data", "args": {"patient": {"id": "p-amel", "name": "Amel Haddad", "visits": []}}}
JSON

win_display
win_start >"$work/out"
win_wait_window
win_unlock "$pin"

shot() { win_shot dialogs; }
dark_at() { win_darkest dialogs $((ox + $1)) $((oy + $2)) "$3"; }
# Places inside the window: the backup banner's close button (a patient and no export yet bring
# the banner), the Cabinet button, the hub's "Patients" card, the patient's row, and the record's
# "Supprimer le patient" button.
banner_close=(1161 40)
patients_card=(264 328)
row=(472 343)
delete_button=(488 628)

# The hub's "Patients" title, the list's row, the record's red delete button.
hub_shown() { shot && (($(dark_at 264 328 8) < 90)); }
list_shown() { shot && (($(dark_at 472 334 6) < 90)); }
record_shown() { shot && (($(dark_at 450 167 6) < 90)); }
top_bar_up() { shot && (($(dark_at 36 30 2) < 180)); }
# The banner comes once the start-up has read the records, which may be after the page is drawn.
top_bar_down() { shot && (($(dark_at 36 92 2) < 180)); }

win_until 60 top_bar_down || fail "the backup banner did not show"
win_click_until "${banner_close[@]}" "the backup banner did not close" top_bar_up
win_click_until 707 34 "the Cabinet button never showed the hub" hub_shown
win_click_until "${patients_card[@]}" "the patients page did not appear" list_shown

# The question's dialog: a window of the program beside its main window; sets $dlg.
dlg=
question_up() {
  dlg=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$win" | head -1 || true)
  [[ -n $dlg ]]
}
question_gone() { ! question_up; }
patients_stored() { sqlite3 -cmd '.timeout 5000' "$data/tarnovelle.db" "SELECT count(*) FROM patients" 2>/dev/null || echo -1; }

ask_deletion() {
  win_click_until "${row[@]}" "the patient's record did not open" record_shown
  win_click_until "${delete_button[@]}" "the deletion asked nothing" question_up
  title=$(xdotool getwindowname "$dlg")
  [[ $title == Tarnovelle ]] || { win_shot dialogs-fail; fail "the question is titled « $title », not with the program's name"; }
  xprop -id "$dlg" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG || fail "the question is not a dialog window"
}

ask_deletion
win_shot dialogs-question
read -r w h < <(xwininfo -id "$dlg" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w" "h}')
# "OK" is the right-hand button of the question's bottom row.
xdotool mousemove --window "$dlg" $((w * 3 / 4)) $((h - 16)) click 1
deleted() { [[ $(patients_stored) -eq 0 ]]; }
win_until 60 deleted || fail "the patient was not deleted after OK"

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
echo "window dialogs test: 1 passed, 0 failed (screenshot dialogs-question.png in $TNV_OUT)"
