#!/usr/bin/env bash
# The real window after unlocking: the PIN typed into the login page hands over to the
# application page, whose top bar switches the theme; a screenshot in each theme.
#
# Every step waits for what the window shows, never for a fixed time.
source "$(dirname "$0")/lib.sh"

pin=482915
data=$win_data

# The account is made beforehand through the test host on the same data folder, so the window
# only has to be unlocked.
win_host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
JSON

win_display
# Its output goes to a file: a program left behind by a failure must not hold the test's pipe.
win_start >"$work/out"
win_wait_window
win_unlock "$pin"

dark_at() { win_darkest "$1" $((ox + $2)) $((oy + $3)) "$4"; }
shot() { win_shot "$1"; }

# The hub, in the light theme. A click that came too early is given again.
hub_shown() { shot app-light && (($(dark_at app-light 264 328 8) < 90)); }
click_cabinet() { xdotool mousemove --window "$win" 707 34 click 1 mousemove --window "$win" 640 780; }
tries=0
until hub_shown; do
  ((tries++ < 5)) || fail "the Cabinet button never showed the hub"
  click_cabinet
  win_until 20 hub_shown && break
done
[[ $(dark_at app-light 400 34 0) -gt 200 ]] || fail "the top bar is not light after unlocking"

# The top bar's theme button (right column, second of three) saves the preference: its row in
# the database shows that the page answers clicks in the real window.
prefs_rows() { sqlite3 -cmd '.timeout 5000' "$data/tarnovelle.db" "SELECT count(*) FROM settings WHERE k = 'halvexis_prefs'" 2>/dev/null || echo 0; }
[[ $(prefs_rows) -eq 0 ]] || fail "a theme is stored before any click"
top_bar_dark() { shot app-dark && (($(dark_at app-dark 400 34 0) < 40)); }
stored() { [[ $(prefs_rows) -eq 1 ]]; }
# A click that the page took switches the theme and stores it; only one that left no trace at
# all is given again (a second taken click would switch back).
tries=0
until top_bar_dark && stored; do
  ((tries++ < 3)) || fail "the theme button of the application page stored nothing"
  xdotool mousemove --window "$win" 1183 34 click 1 mousemove --window "$win" 640 780
  win_until 30 top_bar_dark || stored || continue
  win_until 60 stored || fail "the theme switched but was not stored"
done

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
echo "window app test: 1 passed, 0 failed (screenshots app-light.png, app-dark.png in $TNV_OUT)"
