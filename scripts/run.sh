#!/usr/bin/env bash
# Builds everything and starts the application (arguments go to the program, e.g. --serve --port 8080).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/quivermantle "$@"
