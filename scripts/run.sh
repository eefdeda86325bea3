#!/usr/bin/env bash
# Builds the program (with its front end; the tests and benchmarks are the test command's) and starts it.
# Arguments go to the program, e.g. --serve --port 8080.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh quivermantle
exec build/quivermantle "$@"
