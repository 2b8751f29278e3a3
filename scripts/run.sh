#!/usr/bin/env bash
# Builds the launcher (setting up what it lacks) and starts it with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(scripts/configure.sh build | tail -n1)
cmake --build "$build" --target vantorell-launcher
exec "$build/bin/vantorell-launcher" "$@"
