#!/usr/bin/env bash
# Runs inside test.sh's D-Bus session and X display.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QM_JOBS:-$(nproc)}
ctest --test-dir build --output-on-failure -j "$jobs"
# Front end: unit tests, then browser tests against serve mode.
[ -d ui/node_modules ] || npm --prefix ui ci --no-audit --no-fund
npm --prefix ui test
