#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
# The application alone: the test binaries are built by the test command.
cmake --build --preset release -j"$(nproc)" --target tarnovelle
exec build/release/src/shell/tarnovelle
