#!/usr/bin/env bash
# Builds everything and runs every test: the C++ format check, C++ (ctest) in the plain build and again
# under AddressSanitizer and UndefinedBehaviorSanitizer with the fuzz targets, front-end unit tests and
# browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/format.sh --check
bash scripts/build-sanitized.sh
# The tests run inside a private D-Bus session and a virtual X display.
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- bash scripts/test-inner.sh
