#!/usr/bin/env bash
# Builds everything with the sanitizers and warnings as errors, then runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test
cmake --build --preset test -j"$(nproc)"
# The native tests first, all processors at once; then the page and window tests, which drive
# a browser or a real window and are kept to a few at a time so their timing stays sane.
ctest --preset test -j"$(nproc)" -LE ui
ctest --preset test -j3 -L ui
