#!/usr/bin/env bash
# The real window after unlocking: the PIN typed into the login page hands over to the
# application page, whose top bar switches the theme; a screenshot in each theme.
#
# Every step waits for what the window shows, never for a fixed time: a key typed before the
# page takes it is lost, so each digit is typed into its own box and typed again until the box
# shows it.
source "$(dirname "$0")/lib.sh"

pin=482915
data="$work/xdg/org.tarnovelle.desktop"

# The account is made beforehand through the test host on the same data folder, so the window
# only has to be unlocked. The host lives as long as its standard input stays open.
mkfifo "$work/host-in"
"$TNV_TEST_HOST" --data-dir "$data" <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
host_pid=$!
exec 4>"$work/host-in"
host_ready() { grep -q '^READY ' "$work/host-out"; }
win_until 120 host_ready || fail "the test host did not start: $(cat "$work/host-err")"
login_url=$(sed -n 's/^READY //p' "$work/host-out")
python3 - "${login_url%/*}/_shell/invoke" "$pin" <<'PY' || fail "account creation through the test host failed"
import json, sys, urllib.request
req = urllib.request.Request(sys.argv[1], json.dumps({"cmd": "create_account", "args": {"password": sys.argv[2]}}).encode(),
                             {"Content-Type": "application/json"})
answer = json.load(urllib.request.urlopen(req, timeout=300))
sys.exit(0 if answer.get("ok") else 1)
PY
exec 4>&-
wait "$host_pid" || true

win_display
# Its output goes to a file: a program left behind by a failure must not hold the test's pipe.
win_start >"$work/out"
win_wait_window
read -r ox oy < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x" "y}')

# Places inside the 1280 x 800 window: the "Déverrouiller" button's fill, the centres of the
# six PIN boxes, the top bar's logo, the hub's "Patients" title and the top bar's background.
button=(470 544)
box_x=(495 553 611 669 727 785)
box_y=470
shot() { win_shot "$1"; }
rgb_at() { win_pixel "$1" $((ox + $2)) $((oy + $3)); }
dark_at() { win_darkest "$1" $((ox + $2)) $((oy + $3)) "$4"; }

# The PIN panel is shown once the login page's start-up has heard that the account exists.
pin_panel() { shot login && [[ $(rgb_at login "${button[@]}") == 4A90E2 ]]; }
# A masked digit draws a dark dot in the middle of its box, wider than the text caret that a
# focused empty box may show: count the dark pixels of a flat strip across the middle.
box_filled() { shot login && (($(win_dark_count login $((ox + ${box_x[$1]})) $((oy + box_y)) 15 3) >= 10)); }
# The application page: the top bar's blue logo where the login page is light.
app_page() { shot app && (($(dark_at app 36 30 2) < 180)); }
last_digit_taken() { box_filled 5 || app_page; }

win_until 180 pin_panel || fail "the login page's PIN panel did not appear"
xdotool windowfocus --sync "$win" 2>/dev/null || true
for i in 0 1 2 3 4 5; do
  done_when=box_filled
  ((i == 5)) && done_when=last_digit_taken
  tries=0
  until "$done_when" "$i" 2>/dev/null; do
    ((tries++ < 5)) || fail "digit $((i + 1)) of the PIN never showed in its box"
    # The click puts the focus into this box, so a digit typed again lands where it belongs.
    xdotool mousemove --window "$win" "${box_x[$i]}" "$box_y" click 1
    xdotool type --delay 0 "${pin:$i:1}"
    win_until 15 "$done_when" "$i" 2>/dev/null && break
  done
done
# The sixth digit sends the PIN; the derivation takes its time on a busy machine.
win_until 240 app_page || fail "the application page did not appear after unlocking"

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
