#!/usr/bin/env bash
# The real window after unlocking: the login page hands over to the application page, whose
# top bar switches the theme; a screenshot in each theme.
source "$(dirname "$0")/lib.sh"

pin=482915
data="$work/xdg/org.tarnovelle.desktop"

# The account is made beforehand through the test host on the same data folder, so the window
# only has to be unlocked. The host lives as long as its standard input stays open.
mkfifo "$work/host-in"
"$TNV_TEST_HOST" --data-dir "$data" <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
host_pid=$!
exec 4>"$work/host-in"
for _ in $(seq 300); do grep -q '^READY ' "$work/host-out" && break; sleep 0.1; done
login_url=$(sed -n 's/^READY //p' "$work/host-out")
[[ -n $login_url ]] || fail "the test host did not start: $(cat "$work/host-err")"
python3 - "${login_url%/*}/_shell/invoke" "$pin" <<'PY' || fail "account creation through the test host failed"
import json, sys, urllib.request
req = urllib.request.Request(sys.argv[1], json.dumps({"cmd": "create_account", "args": {"password": sys.argv[2]}}).encode(),
                             {"Content-Type": "application/json"})
answer = json.load(urllib.request.urlopen(req))
sys.exit(0 if answer.get("ok") else 1)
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

win_display
win_start
win_wait_window
sleep 3
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
# The first PIN box has the focus; the sixth digit submits.
xdotool type --delay 120 "$pin"

# The application page is up once the top bar's logo (blue, where the login page is light)
# is drawn. Then the hub, in the light theme.
for _ in $(seq 300); do [[ $(pixel 36 30) -lt 180 ]] && break; sleep 0.1; done
[[ $(pixel 36 30) -lt 180 ]] || fail "the application page did not appear after unlocking"
xdotool mousemove --window "$win" 707 34 click 1
xdotool mousemove --window "$win" 640 780
sleep 1
win_shot app-light
[[ $(pixel 400 34) -gt 200 ]] || fail "the top bar is not light after unlocking"

# The top bar's theme button (right column, second of three) saves the preference: its row in
# the database shows that the page answers clicks in the real window.
prefs_rows() { sqlite3 "$data/tarnovelle.db" "SELECT count(*) FROM settings WHERE k = 'halvexis_prefs'" 2>/dev/null || echo 0; }
[[ $(prefs_rows) -eq 0 ]] || fail "a theme is stored before any click"
xdotool mousemove --window "$win" 1183 34 click 1
for _ in $(seq 100); do [[ $(prefs_rows) -eq 1 ]] && break; sleep 0.1; done
[[ $(prefs_rows) -eq 1 ]] || fail "the theme button of the application page stored nothing"
xdotool mousemove --window "$win" 640 780
sleep 1
win_shot app-dark
[[ $(pixel 400 34) -lt 40 ]] || fail "the top bar is not dark after the theme button"

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
echo "window app test: 1 passed, 0 failed (screenshots app-light.png, app-dark.png in $TNV_OUT)"
