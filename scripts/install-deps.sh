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
  netcat-openbsd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# Another installation (the unattended upgrade of a fresh machine, say) may
# hold the package manager's lock: wait for it, a bounded time, and say so.
lock_wait=${VELTRANE_APT_LOCK_WAIT:-600}   # seconds
lock_step=${VELTRANE_APT_LOCK_STEP:-5}
apt() {
  local waited=0 out
  while :; do
    if out=$("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1); then
      [ -z "$out" ] || printf '%s\n' "$out"
      return 0
    fi
    if ! grep -qiE 'could not (get|open) lock|unable to acquire|another process' <<<"$out"; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      printf '%s\n' "$out" >&2
      echo "install-deps: another package installation still holds the package manager's lock after ${waited} s;" \
           "run this again once it has finished (VELTRANE_APT_LOCK_WAIT sets the wait)" >&2
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "install-deps: another package installation holds the package manager's lock; waiting up to ${lock_wait} s"
    sleep "$lock_step"
    waited=$((waited + lock_step))
  done
}
apt update -qq
apt install -y -qq --no-install-recommends "${missing[@]}"
