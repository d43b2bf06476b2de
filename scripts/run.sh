#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"
if [[ -x build/release/src/shell/tarnovelle ]]; then
  exec build/release/src/shell/tarnovelle
fi
echo "Construit ; la fenêtre de l'application n'est pas encore disponible." >&2
