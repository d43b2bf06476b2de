#!/usr/bin/env bash
# The real window: a button with a title, clicked as soon as the pointer reaches it, changes what
# the window shows under the still pointer, and no tooltip comes up over the new screen (the
# engine hands the title over after the click). A tooltip does show for a button the pointer
# rests on. Screenshots tooltip-*.png in $TNV_OUT.
#
# Every step waits for what the window shows; the wait for a tooltip that must not come is
# several times as long as one took to come on this machine.
source "$(dirname "$0")/lib.sh"

pin=482915
win_host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
JSON

win_open "$pin"

shot() { win_shot "tooltip-$1"; }

# The visible tooltip windows (GTK gives them the tooltip window type).
tooltips() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && echo "$w"
  done
  return 0
}
tooltip_shown() { [[ -n $(tooltips) ]]; }
no_tooltip() { [[ -z $(tooltips) ]]; }
# A spot without a title, away from everything the cases look at.
rest() { xdotool mousemove --window "$win" 640 790; win_until 60 no_tooltip || fail "a tooltip stayed away from the buttons"; }

settings_shown() { shot settings && [[ $(win_at tooltip-settings 95 208) == EBF4FF ]]; }
# The shortcuts dialog lays its dark veil over the page.
shortcuts_shown() { shot shortcuts && (($(win_dark_at tooltip-shortcuts 100 700 0) < 200)); }
shortcuts_gone() { shot shortcuts-closed && (($(win_dark_at tooltip-shortcuts-closed 100 700 0) > 200)); }

# A tooltip comes for the theme button the pointer rests on: the page is there and takes the
# pointer. How long the tooltip took sets the wait below.
rest
start=$SECONDS
xdotool mousemove --window "$win" 1183 34
win_until 60 tooltip_shown || fail "no tooltip came for the theme button"
took=$((SECONDS - start))
quiet=$((took * 4 > 3 ? took * 4 : 3))
rest

# button X Y, what the screen shows then, and how to leave it again.
cases=(
  "1226 34 settings_shown :"
  "1234 707 shortcuts_shown close_shortcuts"
)
close_shortcuts() {
  xdotool key Escape
  win_until 60 shortcuts_gone || fail "the shortcuts dialog did not close"
}
failed=0
for c in "${cases[@]}"; do
  read -r x y shown leave <<<"$c"
  xdotool mousemove --window "$win" "$x" "$y" click 1
  win_until 120 "$shown" || fail "the click at ($x, $y) did not lead to $shown"
  if win_until "$quiet" tooltip_shown; then
    shot "stayed-$x-$y"
    echo "FAIL: a tooltip came up over the new screen after the click at ($x, $y)" >&2
    failed=$((failed + 1))
  fi
  rest
  "$leave"
done

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"
((failed == 0)) || fail "$failed of ${#cases[@]} clicks left a tooltip over the new screen"
echo "window tooltip test: ${#cases[@]} passed, 0 failed (screenshots tooltip-*.png in $TNV_OUT)"
