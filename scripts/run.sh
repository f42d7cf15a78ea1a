#!/usr/bin/env bash
# Builds everything, then runs the test program on the board emulator with
# UART0 on this terminal, in real time. Press Enter to capture; Ctrl-] quits.
# Extra arguments go to veltrane-board (see build/bin/veltrane-board --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bin/veltrane-board build/firmware/veltrane.elf "$@"
