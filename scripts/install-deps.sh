#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake pkg-config git ninja-build clang-format
  libsqlite3-dev sqlite3 nlohmann-json3-dev rapidjson-dev libssl-dev libsodium-dev zlib1g-dev libbrotli-dev
  libicu-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev glib-networking
  minisign openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  xvfb xauth x11-utils xdotool imagemagick poppler-utils gettext-base
  chromium webkit2gtk-driver python3 dbus-x11 dbus-daemon libx11-dev fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
)
# A Node.js already on the machine is used as it is: only when there is no npm command are
# Debian's nodejs and npm installed.
command -v npm >/dev/null || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # Packages need root: as another user, through sudo (which asks for the user's password).
  as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "install-deps: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
      echo "install-deps: run this script as root, or install sudo and allow this user to use it." >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages: the page libraries, the test driver and the page linter, from npm.
if [[ ! -d node_modules/playwright-core || ! -d node_modules/jspdf || ! -d node_modules/html2canvas ||
      ! -d node_modules/eslint || package-lock.json -nt node_modules/.package-lock.json ]]; then
  # The page libraries are served as their ready-made bundles; their optional extras are not needed.
  if [[ -f package-lock.json ]]; then npm ci --omit=optional --no-audit --no-fund; else npm install --omit=optional --no-audit --no-fund; fi
fi
