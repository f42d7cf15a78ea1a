#!/usr/bin/env bash
# The whole test suite from a fresh machine: dependencies, both builds, then
# every test (host, emulators, bounded fuzz runs). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
