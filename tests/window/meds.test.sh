#!/usr/bin/env bash
# The real window with a cardiologist's account: the first start-up seeds the catalogue from
# meds/index.json and meds/cardiologie.json, served through the application's own scheme, and
# the catalogue page shows it (screenshot meds-catalogue.png).
source "$(dirname "$0")/lib.sh"

pin=482915
data="$work/xdg/org.tarnovelle.desktop"
list="$(dirname "$0")/../../ui/meds/cardiologie.json"

# Runs the test host on the window's data folder for the calls given as JSON lines on standard
# input (each {"cmd", "args"}); prints each answer's value as a JSON line, fails on a refusal.
host_calls() {
  mkfifo "$work/host-in"
  "$TNV_TEST_HOST" --data-dir "$data" <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
  local host_pid=$!
  exec 4>"$work/host-in"
  for _ in $(seq 300); do grep -q '^READY ' "$work/host-out" && break; sleep 0.1; done
  local login_url
  login_url=$(sed -n 's/^READY //p' "$work/host-out")
  [[ -n $login_url ]] || fail "the test host did not start: $(cat "$work/host-err")"
  python3 -c '
import json, sys, urllib.request
for line in sys.stdin:
    req = urllib.request.Request(sys.argv[1], line.encode(), {"Content-Type": "application/json"})
    answer = json.load(urllib.request.urlopen(req))
    if not answer.get("ok"):
        sys.exit("refused: " + line.strip() + " -> " + str(answer.get("error")))
    print(json.dumps(answer.get("value"), ensure_ascii=False))
' "${login_url%/*}/_shell/invoke" || { exec 4>&-; fail "a call through the test host failed"; }
  exec 4>&-
  wait "$host_pid" || true
  rm -f "$work/host-in" "$work/host-out"
}

host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
{"cmd": "save_setting", "args": {"keyName": "halvexis_profil", "value": {"nom": "Dr Test", "specialite": "Cardiologue"}}}
JSON

# Brightness (0-255) of one pixel of the window, x and y inside it.
pixel() {
  local origin
  origin=$(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x" "y}')
  set -- $origin "$1" "$2"
  import -window root -crop "1x1+$(($1 + $3))+$(($2 + $4))" -colorspace Gray -depth 8 txt:- | awk 'NR==2{gsub(/[()]/,"",$2); split($2,a,","); print int(a[1])}'
}

wait_pixel() {
  local end=$((SECONDS + $4))
  while ((SECONDS < end)); do
    [ "$(pixel "$1" "$2")" "$5" "$3" ] && return 0
    sleep 0.2
  done
  return 1
}

win_display
win_start >"$work/out"
win_wait_window
wait_pixel 640 177 150 60 -lt || fail "the login page did not appear"
# Typed keys count once the login script has put the focus in the first PIN box (its border
# turns blue).
wait_pixel 472 470 180 60 -lt || fail "the first PIN box never took the focus"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool type --delay 120 "$pin"
wait_pixel 36 30 180 90 -lt || { win_shot meds-fail; fail "the application page did not appear after unlocking"; }

# The hub, then its "Médicaments" card.
xdotool mousemove --window "$win" 707 34 click 1
sleep 1
# The page is up once its blue "Ajouter un médicament" button (left of its text) is drawn where
# the hub is light.
xdotool mousemove --window "$win" 640 560
sleep 0.5
xdotool click 1
xdotool mousemove --window "$win" 1270 790
wait_pixel 1003 160 180 60 -lt || { win_shot meds-fail; fail "the catalogue page did not appear"; }
sleep 1
win_shot meds-catalogue

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"

# What the window's start-up stored: the cardiology list, item for item.
stored=$(host_calls <<JSON | tail -1
{"cmd": "verify_password", "args": {"password": "$pin"}}
{"cmd": "get_setting", "args": {"keyName": "halvexis_meds"}}
JSON
)
python3 - "$list" "$stored" <<'PY' || fail "the catalogue stored by the window is not the cardiology list"
import json, sys
items = json.load(open(sys.argv[1], encoding="utf-8"))["medicaments"]
want = [{"name": m["name"], "dosage": "", "forme": m["forme"], "src": "preset"} for m in items]
got = json.loads(sys.argv[2])
if got != want:
    sys.exit(f"stored {json.dumps(got, ensure_ascii=False)[:300]}")
PY
echo "window meds test: 1 passed, 0 failed (screenshot meds-catalogue.png in $TNV_OUT)"
