#!/usr/bin/env bash
# Builds everything, then boots the test program on an emulated LM3S811 with
# UART0 on this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
image=build/firmware/veltrane.elf
echo "veltrane on QEMU lm3s811evb: UART0 is this terminal; Ctrl-A x ends the session." >&2
exec qemu-system-arm -M lm3s811evb -nographic -serial mon:stdio -kernel "$image"
