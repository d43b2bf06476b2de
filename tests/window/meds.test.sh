#!/usr/bin/env bash
# The real window with a cardiologist's account: the first start-up seeds the catalogue from
# meds/index.json and meds/cardiologie.json, served through the application's own scheme, and
# the catalogue page shows it (screenshot meds-catalogue.png).
source "$(dirname "$0")/lib.sh"

pin=482915
list="$(dirname "$0")/../../ui/meds/cardiologie.json"

win_host_calls >/dev/null <<JSON
{"cmd": "create_account", "args": {"password": "$pin"}}
{"cmd": "save_setting", "args": {"keyName": "halvexis_profil", "value": {"nom": "Dr Test", "specialite": "Cardiologue"}}}
JSON

win_display
win_start >"$work/out"
win_wait_window
win_unlock "$pin"

dark_at() { win_darkest "$1" $((ox + $2)) $((oy + $3)) "$4"; }
# The hub (its "Patients" title), then its "Médicaments" card; the catalogue page is up once its
# blue "Ajouter un médicament" button is drawn where the hub is light.
hub_shown() { win_shot meds-hub && (($(dark_at meds-hub 264 328 8) < 90)); }
catalogue_shown() { win_shot meds-catalogue && (($(dark_at meds-catalogue 1003 160 0) < 180)); }
win_click_until 707 34 "the Cabinet button never showed the hub" hub_shown
win_click_until 640 560 "the catalogue page did not appear" catalogue_shown

win_close
[[ $status -eq 0 ]] || fail "the close request ended the program with status $status"

# What the window's start-up stored: the cardiology list, item for item.
stored=$(win_host_calls <<JSON | tail -1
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
