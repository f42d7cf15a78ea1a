#!/usr/bin/env bash
# Soak: dialogue cycles of both firmware images on the board emulator under
# a seeded mix of faults (junk and line errors on UART0's receive line, stray
# interrupt pends, chip resets), every capture and the RAM checked; prints a
# summary per image. Exit status 1 at the first failure.
#   scripts/soak.sh [--cycles N] [--seed S] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=200 seed=1 build=build
while [ $# -gt 0 ]; do
  case $1 in
    --cycles) cycles=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: scripts/soak.sh [--cycles N] [--seed S] [--build DIR]" >&2; exit 2 ;;
  esac
done
for f in "$build/bin/board_soak" "$build/firmware/veltrane.elf" "$build/firmware/veltrane-b.elf"; do
  [ -e "$f" ] || { echo "soak: $f is missing; build first (scripts/build.sh)" >&2; exit 2; }
done
status=0
for img in veltrane.elf veltrane-b.elf; do
  "$build/bin/board_soak" "$build/firmware/$img" --cycles "$cycles" --seed "$seed" || status=1
done
exit $status
