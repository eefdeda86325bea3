#!/usr/bin/env bash
# Runs inside test.sh's D-Bus session and X display.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QM_JOBS:-$(nproc)}

# A throw-away, unlocked keyring serves the Secret Service for this session only, so the tests never
# touch the user's own keyrings.
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
eval "$(echo -n test | XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
export QM_TEST_SECRET_SERVICE=1

ctest --test-dir build --output-on-failure -j "$jobs"
# The same tests instrumented, and each fuzz target for a bounded time.
(source scripts/sanitizer-env.sh && ctest --test-dir build-asan --output-on-failure -j "$jobs")
# Front end: unit tests, then browser tests against serve mode.
[ -d ui/node_modules ] || npm --prefix ui ci --no-audit --no-fund
npm --prefix ui test
if [ -f build/quivermantle ] && [ -x build/quivermantle ]; then
  npm --prefix ui run e2e
else
  echo "Browser tests skipped: build/quivermantle is not built"
fi
