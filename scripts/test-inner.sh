#!/usr/bin/env bash
# Runs inside test.sh's D-Bus session and X display.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QM_JOBS:-$(nproc)}
ctest --test-dir build --output-on-failure -j "$jobs"
