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
# The fuzz targets, each over its seed corpus once, where Debian's clang 16 and its libFuzzer
# are installed (a build of its own, so the test build above stays as it is).
if command -v clang++-16 >/dev/null && compgen -G "/usr/lib/llvm-16/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j"$(nproc)"
  ctest --preset fuzz -j"$(nproc)"
fi
