#!/usr/bin/env bash
# The real window: first start in a fresh data folder, the window and its size, the database,
# a screenshot, the close request; then a data folder that cannot be created.
source "$(dirname "$0")/lib.sh"

win_display
win_start
win_wait_window

geometry=$(xwininfo -id "$win")
grep -q "Width: 1280" <<<"$geometry" && grep -q "Height: 800" <<<"$geometry" ||
  fail "window is not 1280 x 800: $(grep -E 'Width|Height' <<<"$geometry" | tr -s ' ' | tr '\n' ' ')"
xprop -id "$win" WM_NORMAL_HINTS | grep -q "minimum size: 960 by 640" || fail "minimum size is not 960 x 640"

six="agenda audit_log consultations ordonnances patients settings"
db="$work/xdg/org.tarnovelle.desktop/tarnovelle.db"
tables=
six_tables() {
  tables=$(sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)" 2>/dev/null || true)
  [[ $tables == "$six" ]]
}
win_until 120 six_tables || fail "tables: '$tables'"

# The login page is what the window shows: its card and the logo's blue circle.
win_wait_pixel window-smoke 610 63 1A56DB
# The card may be painted a moment after the logo.
win_wait_pixel window-smoke 440 230 FFFFFF

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"

# XDG_DATA_HOME names a file: the data folder cannot be created.
touch "$work/not-a-folder"
status=0
XDG_DATA_HOME="$work/not-a-folder" XDG_CACHE_HOME="$work/cache" timeout 300 "$TNV_APP" 2>"$work/err" || status=$?
[[ $status -eq 101 ]] || fail "a start with an impossible data folder ended with status $status"
grep -q "création dossier AppData : " "$work/err" || fail "no « création dossier AppData : » on standard error"

echo "window smoke test: 1 passed, 0 failed"
