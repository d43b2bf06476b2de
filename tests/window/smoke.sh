#!/usr/bin/env bash
# The real window under its own Xvfb: first start in a fresh data folder, the window and its
# size, the database, a screenshot, the close request; then a data folder that cannot be made.
#   smoke.sh APP SEND_CLOSE OUT_DIR
set -euo pipefail
app=$1 send_close=$2 out=$3
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f $work/err ]] && sed 's/^/  app: /' "$work/err" >&2; exit 1; }

# Its own display: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
export NO_AT_BRIDGE=1

# A session bus of its own, ended with the program.
run_app() { dbus-run-session -- "$app"; }

XDG_DATA_HOME="$work/xdg" XDG_CACHE_HOME="$work/cache" run_app 2>"$work/err" &
app_pid=$!

win=
for _ in $(seq 600); do
  win=$(xdotool search --onlyvisible --name '^Tarnovelle$' 2>/dev/null | head -1 || true)
  [[ -n $win ]] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window appeared"
  sleep 0.1
done
[[ -n $win ]] || fail "no window titled Tarnovelle"

geometry=$(xwininfo -id "$win")
grep -q "Width: 1280" <<<"$geometry" && grep -q "Height: 800" <<<"$geometry" ||
  fail "window is not 1280 x 800: $(grep -E 'Width|Height' <<<"$geometry" | tr -s ' ' | tr '\n' ' ')"
xprop -id "$win" WM_NORMAL_HINTS | grep -q "minimum size: 960 by 640" || fail "minimum size is not 960 x 640"

db="$work/xdg/org.tarnovelle.desktop/tarnovelle.db"
tables=
for _ in $(seq 300); do
  tables=$(sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)" 2>/dev/null || true)
  [[ $tables == "agenda audit_log consultations ordonnances patients settings" ]] && break
  sleep 0.1
done
[[ $tables == "agenda audit_log consultations ordonnances patients settings" ]] || fail "tables: '$tables'"

sleep 3 # let the page draw before the picture
import -window root "$out/window-smoke.png"

"$send_close" "$win"
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || fail "close request ended the program with status $status"

# A data folder that cannot be created: XDG_DATA_HOME is a file.
touch "$work/not-a-folder"
status=0
XDG_DATA_HOME="$work/not-a-folder" XDG_CACHE_HOME="$work/cache" timeout 120 "$app" 2>"$work/err" || status=$?
[[ $status -eq 101 ]] || fail "start with an impossible data folder ended with status $status"
grep -q "création dossier AppData : " "$work/err" || fail "no « création dossier AppData : » on standard error"

echo "window smoke test: 1 passed, 0 failed"
