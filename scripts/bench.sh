#!/usr/bin/env bash
# Builds, then measures the board emulator against QEMU and prints one table
# (see bench/bench.py; --runs N, --engines native,unicorn).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec python3 bench/bench.py "$@"
