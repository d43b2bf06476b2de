# Shared pieces of the window tests (bash). CTest passes TNV_APP (the program), TNV_SEND_CLOSE
# (the close-request tool) and TNV_OUT (a folder for screenshots). Source this file, then:
#   win_display                 start a private Xvfb and export DISPLAY
#   win_start [VAR=value...]    start the program in the background, fresh XDG folders in $work
#   win_wait_window             wait for the visible window "Tarnovelle"; sets $win
#   win_shot NAME               screenshot of the whole screen into $TNV_OUT/NAME.png
#   win_wait_pixel NAME X Y RGB screenshots until pixel (X, Y) has colour RGB (hex)
#   win_darkest NAME X Y R      darkest grey level (0-255) around (X, Y) of a screenshot
#   win_dark_count NAME X Y W H how many pixels of the W x H box centred on (X, Y) are dark
#   win_until SECONDS CMD...    runs CMD until it succeeds (a poll, never a fixed sleep)
#   win_click_until X Y MESSAGE CHECK...
#                               clicks at (X, Y) of the window until CHECK succeeds; fails
#                               with MESSAGE after a few clicks that left no trace
#   win_close                   send the close request and wait; sets $status
#   win_host_calls              runs the test host on the window's data folder for the calls
#                               given as JSON lines on standard input ({"cmd", "args"} each);
#                               prints each answer's value as a JSON line, fails on a refusal;
#                               an account it creates gets a finished onboarding stored
#   win_origin                  the window's upper-left corner on the screen; sets $ox, $oy
#   win_unlock PIN              types the PIN into the login page; returns once the
#                               application page is drawn
#   win_open PIN                win_display, win_start, win_wait_window and win_unlock PIN
#   win_at NAME X Y             win_pixel at (X, Y) of the window in screenshot NAME
#   win_family                  the program and every process it started, one a line
#   win_lock                    clicks the lock button until the PIN panel shows again
#   win_copies NAME=TEXT...     the copies of the texts that the memory of the program's
#                               processes holds, as tnv-scan-memory prints them (none: empty;
#                               a process it could not read is said among them);
#                               each copy is described in $TNV_OUT/<test>-copies.txt
#   win_dark_at NAME X Y R      win_darkest around (X, Y) of the window in screenshot NAME
#   win_alive                   fails when the program has ended ($win_step says when)
#   win_dialog_up TITLE         whether a window of the program other than the main one, with
#                               a title matching TITLE, shows; sets $dlg
#   win_wait_dialog TITLE       waits for such a dialog
#   win_choose_file PATH        names the file in the open file dialog and waits for it to go
#   win_blue_at X Y             whether (X, Y) of the window is blue in the last screenshot
#   win_open_data_panel         opens the settings' "Données" panel
#   win_sealed_export FILE PHRASE [PAUSE]
#                               from the data panel, the sealed export with the passphrase
#                               typed twice, PAUSE run while the file dialog is open, into
#                               FILE; waits until the file is written
#   fail MESSAGE                print the message and the program's standard error, exit 1
# Everything started here is ended when the script exits.
set -euo pipefail
work=$(mktemp -d)
xvfb_pid=
app_pid=
win=
status=
_win_cleanup() {
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # The web engine's own processes may go on writing their shader cache into the folder for a
  # moment after the program has ended: remove it again until it is gone. A folder left behind
  # after that is no failure of the test.
  local tries=0
  until rm -rf "$work" 2>/dev/null; do
    ((tries++ < 50)) || break
    sleep 0.2
  done
}
trap _win_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -f $work/err ]]; then sed 's/^/  program: /' "$work/err" >&2; fi
  exit 1
}

win_display() {
  # Xvfb picks a free display number and writes it to fd 3. Without -noreset it resets itself
  # each time its last client leaves, and a program started again at that moment cannot open it.
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  win_until 60 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  export NO_AT_BRIDGE=1
}

win_start() {
  # A session bus of its own, which ends with the program.
  env XDG_DATA_HOME="$work/xdg" XDG_CACHE_HOME="$work/cache" "$@" \
    dbus-run-session -- "$TNV_APP" >"$work/out" 2>"$work/err" &
  app_pid=$!
}

_win_found() {
  win=$(xdotool search --onlyvisible --name '^Tarnovelle$' 2>/dev/null | head -1 || true)
  [[ -n $win ]] && return 0
  if ! kill -0 "$app_pid" 2>/dev/null; then
    local rc=0
    wait "$app_pid" || rc=$?
    app_pid=
    fail "the program ended with status $rc before its window appeared (Xvfb: $(tail -c 300 "$work/xvfb.log" 2>/dev/null))"
  fi
  return 1
}

win_wait_window() {
  win=
  win_until 240 _win_found || fail "no window titled Tarnovelle"
}

win_shot() { import -window root "$TNV_OUT/$1.png"; }

# The colour of one pixel of a screenshot, as upper-case hex RRGGBB.
win_pixel() { convert "$TNV_OUT/$1.png" -format '%[hex:p{'"$2,$3"'}]' info: | cut -c1-6 | tr a-f A-F; }

# Takes screenshots until the pixel has the colour (the page draws after the window shows).
_win_pixel_is() {
  win_shot "$1"
  _win_got=$(win_pixel "$1" "$2" "$3")
  [[ $_win_got == "$4" ]]
}

win_wait_pixel() {
  _win_got=
  win_until 180 _win_pixel_is "$@" || fail "pixel ($2, $3) of $1 is $_win_got, not $4"
}

# Darkest grey level (0-255) in the square of half-side R around pixel (X, Y) of a screenshot.
win_darkest() {
  convert "$TNV_OUT/$1.png" -crop "$((2 * $4 + 1))x$((2 * $4 + 1))+$(($2 - $4))+$(($3 - $4))" \
    -colorspace Gray -format '%[fx:int(255*minima)]' info:
}

# How many pixels of the W x H box centred on (X, Y) of a screenshot are darker than mid-grey.
win_dark_count() {
  convert "$TNV_OUT/$1.png" -crop "${4}x${5}+$(($2 - $4 / 2))+$(($3 - $5 / 2))" \
    -colorspace Gray -threshold 50% -format '%[fx:int(w*h*(1-mean)+0.5)]' info:
}

# Runs the command again and again until it succeeds; fails after SECONDS. On a busy machine
# the wait is as long as the screen needs, and no longer.
win_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# A click that came before the page took it is given again; the pointer then leaves the spot so
# that no hover colour stays on what CHECK looks at.
win_click_until() {
  local x=$1 y=$2 what=$3 tries=0
  shift 3
  until "$@"; do
    ((tries++ < 5)) || { win_shot "$_win_tag-fail"; fail "$what"; }
    xdotool mousemove --window "$win" "$x" "$y" click 1 mousemove --window "$win" 1270 790
    win_until 20 "$@" && break
  done
}

win_close() {
  "$TNV_SEND_CLOSE" "$win"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}

# The data folder the program uses under the XDG folders that win_start gives it.
win_data="$work/xdg/org.tarnovelle.desktop"

win_host_calls() {
  mkfifo "$work/host-in"
  "$TNV_TEST_HOST" --data-dir "$win_data" <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
  local host_pid=$!
  # The host lives as long as its standard input stays open.
  exec 4>"$work/host-in"
  _win_host_ready() { grep -q '^READY ' "$work/host-out"; }
  win_until 120 _win_host_ready || fail "the test host did not start: $(cat "$work/host-err")"
  local login_url
  login_url=$(sed -n 's/^READY //p' "$work/host-out")
  python3 -c '
import json, sys, urllib.request
for line in sys.stdin:
    if not line.strip():
        continue
    req = urllib.request.Request(sys.argv[1], line.encode(), {"Content-Type": "application/json"})
    answer = json.load(urllib.request.urlopen(req, timeout=300))
    if not answer.get("ok"):
        sys.exit("refused: " + line.strip()[:200] + " -> " + str(answer.get("error")))
    print(json.dumps(answer.get("value"), ensure_ascii=False))
    # A new account comes with its onboarding finished: the guided tour would cover the window.
    if json.loads(line).get("cmd") == "create_account":
        done = {"cmd": "save_setting", "args": {"keyName": "halvexis_onboarding", "value":
                {"v": 1, "done": True, "step": 0, "launches": 3, "refused": False, "tour2": "done"}}}
        req = urllib.request.Request(sys.argv[1], json.dumps(done).encode(), {"Content-Type": "application/json"})
        if not json.load(urllib.request.urlopen(req, timeout=300)).get("ok"):
            sys.exit("refused: the finished onboarding")
' "${login_url%/*}/_shell/invoke" || { exec 4>&-; fail "a call through the test host failed"; }
  exec 4>&-
  wait "$host_pid" || true
  rm -f "$work/host-in" "$work/host-out"
}

win_origin() {
  read -r ox oy < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x" "y}')
}

# Places inside the 1280 x 800 window: the "Déverrouiller" button's fill and the centres of the
# six PIN boxes.
_win_button=(470 544)
_win_box_x=(495 553 611 669 727 785)
_win_box_y=470
# Screenshots of the unlocking carry the test's name: window tests run side by side into one
# folder.
_win_tag=$(basename "$0" .test.sh)
# The PIN panel is shown once the login page's start-up has heard that the account exists.
_win_pin_panel() { win_shot "$_win_tag-login" && [[ $(win_pixel "$_win_tag-login" $((ox + _win_button[0])) $((oy + _win_button[1]))) == 4A90E2 ]]; }
# A masked digit draws a dark dot in the middle of its box, wider than the text caret that a
# focused empty box may show: count the dark pixels of a flat strip across the middle.
_win_box_filled() { win_shot "$_win_tag-login" && (($(win_dark_count "$_win_tag-login" $((ox + _win_box_x[$1])) $((oy + _win_box_y)) 15 3) >= 10)); }
# The application page: the top bar's blue logo where the login page is light.
# Under the backup reminder's banner the top bar, and its logo, stand 62 px lower.
_win_app_page() {
  win_shot "$_win_tag-app" && { (($(win_darkest "$_win_tag-app" $((ox + 36)) $((oy + 30)) 2) < 180)) ||
    (($(win_darkest "$_win_tag-app" $((ox + 36)) $((oy + 92)) 2) < 180)); }
}
_win_last_digit_taken() { _win_box_filled 5 || _win_app_page; }

# A key typed before the page takes it is lost, so each digit is typed into its own box and
# typed again until the box shows it.
win_unlock() {
  local pin=$1 i tries done_when
  win_origin
  win_until 180 _win_pin_panel || fail "the login page's PIN panel did not appear"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  for i in 0 1 2 3 4 5; do
    done_when=_win_box_filled
    ((i == 5)) && done_when=_win_last_digit_taken
    tries=0
    until "$done_when" "$i" 2>/dev/null; do
      ((tries++ < 5)) || fail "digit $((i + 1)) of the PIN never showed in its box"
      # The click puts the focus into this box, so a digit typed again lands where it belongs.
      xdotool mousemove --window "$win" "${_win_box_x[$i]}" "$_win_box_y" click 1
      xdotool type --delay 0 "${pin:$i:1}"
      win_until 15 "$done_when" "$i" 2>/dev/null && break
    done
  done
  # The sixth digit sends the PIN; the derivation takes its time on a busy machine.
  win_until 240 _win_app_page || { win_shot "$_win_tag-unlock-fail"; fail "the application page did not appear after unlocking"; }
}

win_open() {
  win_display
  # Its output goes to a file: a program left behind by a failure must not hold the test's pipe.
  win_start >"$work/out"
  win_wait_window
  win_unlock "$1"
}

# Places of the window (after win_origin) in a screenshot of the screen.
win_at() { win_pixel "$1" $((ox + $2)) $((oy + $3)); }
win_dark_at() { win_darkest "$1" $((ox + $2)) $((oy + $3)) "$4"; }

# The program and every process it started (the session bus runs it as its child).
win_family() {
  local -a all=("$app_pid") next
  local p
  next=("$app_pid")
  while ((${#next[@]})); do
    local -a kids=()
    for p in "${next[@]}"; do
      mapfile -t -O "${#kids[@]}" kids < <(pgrep -P "$p" || true)
    done
    all+=("${kids[@]}")
    next=("${kids[@]}")
  done
  printf '%s\n' "${all[@]}"
}

# The lock button at the foot of the side bar.
_win_lock_button=(1210 760)
win_lock() {
  win_shot "$_win_tag-locking"
  win_click_until "${_win_lock_button[@]}" "the lock button did not bring the PIN panel back" _win_pin_panel
}

win_copies() {
  local -a pids
  mapfile -t pids < <(win_family)
  local rc=0 found
  found=$("$TNV_SCAN_MEMORY" -v "${pids[@]}" -- "$@" 2>"$TNV_OUT/$_win_tag-copies.txt") || rc=$?
  printf '%s' "$found"
  # Said among the copies: this runs in a subshell, where fail would end only that.
  ((rc != 2)) || printf '\na process of the program could not be read'
  return 0
}

win_step=
win_alive() {
  if ! kill -0 "$app_pid" 2>/dev/null; then
    local rc=0
    wait "$app_pid" || rc=$?
    app_pid=
    fail "the window vanished (status $rc)${win_step:+ during $win_step}"
  fi
}

dlg=
win_dialog_up() {
  win_alive
  dlg=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$win" | head -1 || true)
  [[ -n $dlg ]]
}
win_wait_dialog() { win_until 180 win_dialog_up "$1" || { win_shot "$_win_tag-fail"; fail "no dialog $1${win_step:+ during $win_step}"; }; }
_win_dialog_gone() { win_alive; ! xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qvx "$win"; }

# The location field of the file dialog takes the whole path.
win_choose_file() {
  local tries=0
  until _win_dialog_gone '^Tarnovelle$'; do
    ((tries++ < 3)) || { win_shot "$_win_tag-fail"; fail "the file dialog did not take $1${win_step:+ during $win_step}"; }
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key ctrl+l
    win_until 10 win_dialog_up '^Tarnovelle$' || true
    xdotool key ctrl+a
    xdotool type --delay 40 "$1"
    xdotool key Return
    win_until 20 _win_dialog_gone '^Tarnovelle$' && break
  done
}

win_blue_at() {
  local rgb
  rgb=$(win_pixel "$_win_tag" "$((ox + $1))" "$((oy + $2))")
  ((16#${rgb:4:2} > 16#${rgb:0:2} + 60))
}

# Places inside the window: the settings button of the top bar, the "Données" entry, the
# "Exporter (Sécurisé)" button, and the export's passphrase dialog: its two fields and its
# "Valider" button.
_win_gear=(1229 33)
_win_data_entry=(149 409)
_win_export_button=(457 331)
_win_phrase_export=(639 418)
_win_confirm_export=(639 500)
_win_valider_export=(825 555)

_win_data_panel() { win_alive && win_shot "$_win_tag" && win_blue_at "${_win_export_button[@]}"; }
_win_passphrase_export() { win_alive && win_shot "$_win_tag" && win_blue_at "${_win_valider_export[@]}"; }
# The settings button, then the "Données" entry, until the data panel shows; a click that came
# before the page took it is given again.
win_open_data_panel() {
  local tries=0
  until _win_data_panel; do
    ((tries++ < 5)) || { win_shot "$_win_tag-fail"; fail "the data panel did not open${win_step:+ during $win_step}"; }
    xdotool mousemove --window "$win" "${_win_gear[@]}" click 1 mousemove --window "$win" 640 780
    win_until 5 _win_data_panel && break
    xdotool mousemove --window "$win" "${_win_data_entry[@]}" click 1 mousemove --window "$win" 640 780
    win_until 20 _win_data_panel && break
  done
}

_win_sealed() { [[ -s $1 ]] && [[ $(head -c 4 "$1") == TNV1 ]]; }
win_sealed_export() {
  local file=$1 phrase=$2 pause=${3:-true} tries=0 field fx fy
  win_click_until "${_win_export_button[@]}" "the export's passphrase dialog did not open${win_step:+ during $win_step}" _win_passphrase_export
  # A key the page did not take (a busy machine) shows as the two entries differing: both are
  # typed again until the save dialog comes.
  until win_dialog_up '^Tarnovelle$'; do
    ((tries++ < 5)) || { win_shot "$_win_tag-fail"; fail "the export's passphrase was never taken${win_step:+ during $win_step}"; }
    for field in "${_win_phrase_export[*]}" "${_win_confirm_export[*]}"; do
      read -r fx fy <<<"$field"
      xdotool mousemove --window "$win" "$fx" "$fy" click 1
      xdotool key ctrl+a
      xdotool type --delay 80 "$phrase"
    done
    xdotool mousemove --window "$win" "${_win_valider_export[@]}" click 1
    win_until 60 win_dialog_up '^Tarnovelle$' && break
  done
  "$pause"
  win_choose_file "$file"
  win_until 240 _win_sealed "$file" || fail "the export wrote no sealed file${win_step:+ during $win_step}"
}
