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
#   win_close                   send the close request and wait; sets $status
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
  rm -rf "$work"
}
trap _win_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -f $work/err ]]; then sed 's/^/  program: /' "$work/err" >&2; fi
  exit 1
}

win_display() {
  # Xvfb picks a free display number and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window appeared"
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

win_close() {
  "$TNV_SEND_CLOSE" "$win"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}
