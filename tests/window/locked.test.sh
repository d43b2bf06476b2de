#!/usr/bin/env bash
# What a locked window leaves readable: after an unlock, a second unlock with a sealed export
# and the lock each time, with the PIN panel drawn again, no process of the program (the
# shell's own, the web engine's) holds the PIN, a patient's name or the export's passphrase, in
# any of the forms the native side and the engine keep texts in. The web process that served
# the application page is gone before the login page is drawn.
# The consultations make the start-up's list an answer of a few MiB, in texts that a script or
# a JSON text could break; the page saves each one back with its date made ISO, so what it
# received comes back whole and equal. It comes through the module that the web process loads
# from beside the program, or, run from a folder without it, through the window's scheme.
#
# Every step waits for what the window shows, never for a fixed time.
source "$(dirname "$0")/lib.sh"

pin=730596
# A name, a PIN and a passphrase that no library, font or page carries by chance.
name="Zéphyrine Quastelbaumérot"
phrase=grelottine-vaporeuse-42
export HOME="$work/home"
mkdir -p "$HOME" "$work/files"
consults=200
{
  cat <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
{"cmd": "save_patient_data", "args": {"patient": {"id": "p-zq", "name": "$name", "visits": []}}}
JSON
  python3 -c '
import json, sys
piece = "« fièvre » \"cité\" \\ barre\nligne\r\u2028\u2029 </script> \u0001\u001f عربي 😀 \ud7ff\ue000 "
for i in range(int(sys.argv[1])):
    c = {"id": "c-%03d" % i, "patientId": "p-zq", "date": "%02d/03/2024" % (i % 28 + 1),
         "motif": "visite %d" % i, "notes": (piece * 300) + str(i)}
    print(json.dumps({"cmd": "save_consultation", "args": {"consult": c}}, ensure_ascii=False))
print(json.dumps({"cmd": "get_all_consultations", "args": {}}))
' "$consults"
} | win_host_calls | tail -1 >"$work/consults-before.json"
db="$win_data/tarnovelle.db"
# The start of each stored blob changes with every save (its nonce).
heads() { sqlite3 -cmd '.timeout 5000' "$db" "SELECT id || ' ' || hex(substr(data, 1, 32)) FROM consultations" | sort; }
heads >"$work/heads-before"
resaved() {
  heads >"$work/heads-now" 2>/dev/null || return 1
  [[ $(wc -l <"$work/heads-now") -eq $consults ]] && ! comm -12 "$work/heads-before" "$work/heads-now" | grep -q .
}

win_display
win_start >"$work/out"
win_wait_window

# The web engine's processes, or those of one kind (comm starts with the prefix).
engine() { win_family | while read -r p; do [[ $(cat "/proc/$p/comm" 2>/dev/null) == ${1:-WebKit}* ]] && echo "$p"; done | sort; }
web_processes() { engine WebKitWebProces; }

# Gone, or ended and waiting for its parent to collect it.
ended() {
  local p
  for p in "$@"; do
    [[ -d /proc/$p && $(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) != Z ]] && return 1
  done
  return 0
}

_top_bar_at_top() { win_shot "$_win_tag-app" && (($(win_darkest "$_win_tag-app" $((ox + 36)) $((oy + 30)) 2) < 180)); }

# The module is in the application page's web process exactly when it lies beside the program.
module_as_placed() {
  local p loaded=no placed=no
  [[ -e $(dirname "$TNV_APP")/web-extension/libtnv-web-extension.so ]] && placed=yes
  for p in $(web_processes); do
    grep -q 'libtnv-web-extension\.so' "/proc/$p/maps" 2>/dev/null && loaded=yes
  done
  [[ $loaded == "$placed" ]]
}

problems=()
for round in 1 2; do
  win_unlock "$pin"
  # The records are in the page once the start-up has read them: the backup banner (a patient
  # and no export yet) shows then.
  win_until 120 _win_app_page || fail "the application page is not drawn"
  if ((round == 1)); then
    win_until 300 resaved || fail "the page did not save back every consultation it received ($(comm -12 "$work/heads-before" "$work/heads-now" | wc -l) left)"
    module_as_placed || fail "the web process's module is loaded where the program has none beside it, or missing where it has"
  fi
  if ((round == 2)); then
    win_step="round 2: sealed export"
    # The backup reminder's close button: the top bar, and the settings button in it, go back
    # up to where the data panel is reached from.
    win_click_until 1161 40 "the backup reminder did not close" _top_bar_at_top
    win_open_data_panel
    win_sealed_export "$work/files/cabinet.tnv" "$phrase"
  fi
  mapfile -t before < <(web_processes)
  win_lock
  mapfile -t after < <(web_processes)
  # Ended before the login page was drawn, not some time later.
  ended "${before[@]}" ||
    problems+=("round $round: the application page's web process (${before[*]}) still runs")
  [[ ${#after[@]} -gt 0 && ${after[*]} != "${before[*]}" ]] ||
    problems+=("round $round: the login page is served by the application page's web process (${before[*]})")
done

# The copies found, one line per process and text, in every process of the program: the
# shell's own, the engine's and the session bus. The engine keeps the last call's value alive
# in a script context of the shell's own until it drops that context, after some idle seconds:
# what is still there then is what stays.
found=
_no_copies() {
  found=$(win_copies "PIN=$pin" "name=$name" "passphrase=$phrase")
  [[ -z $found ]]
}
win_until 60 _no_copies || problems+=("copies left in the locked program's memory:
$found")
((${#problems[@]} == 0)) || fail "$(printf '%s\n' "${problems[@]}")"

win_close

# Equal to what was stored, the repaired date apart.
printf '%s\n' '{"cmd": "verify_password", "args": {"password": "'"$pin"'"}}' '{"cmd": "get_all_consultations", "args": {}}' |
  win_host_calls | tail -1 >"$work/consults-after.json"
python3 -c '
import json, re, sys
before = {c["id"]: c for c in json.load(open(sys.argv[1]))}
after = {c["id"]: c for c in json.load(open(sys.argv[2]))}
size = len(open(sys.argv[1], "rb").read())
if size < 3 << 20:
    sys.exit("the list is only %d bytes" % size)
for c in before.values():
    c["date"] = re.sub(r"^(\d\d)/(\d\d)/(\d{4})$", r"\3-\2-\1", c["date"])
if before.keys() != after.keys():
    sys.exit("consultations before and after differ: %s" % sorted(before.keys() ^ after.keys())[:5])
for k in sorted(before):
    if before[k] != after[k]:
        a, b = json.dumps(before[k], ensure_ascii=False), json.dumps(after[k], ensure_ascii=False)
        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        sys.exit("consultation %s came back changed at %d: %r against %r" % (k, at, b[at - 20:at + 20], a[at - 20:at + 20]))
' "$work/consults-before.json" "$work/consults-after.json" || fail "the big list did not reach the page whole and equal"
echo "window locked test: 1 passed, 0 failed"
