#!/usr/bin/env bash
# Installs what building, emulating and testing need; does nothing when all is there.
set -euo pipefail

packages=(
  cmake g++ make python3 pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
  libgtest-dev googletest
  qemu-system-arm
  libunicorn-dev libelf-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  libserialport-dev libcairo2-dev tmux
  libfftw3-dev
  gdb-multiarch libcapstone-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
