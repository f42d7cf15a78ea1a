#!/usr/bin/env bash
# Runs the console fuzzers for as long as you like.
#
#   scripts/fuzz.sh [SECONDS] [printf|gets ...]
#
# SECONDS is the time per fuzzer (default 600; 0 runs until Ctrl-C); the
# fuzzers named (default both) run side by side. Builds them first in
# BUILD_DIR (default build-fuzz). Each grows its working corpus in
# BUILD_DIR/fuzz-corpus/<name>, seeded from fuzz/corpus/<name>; inputs that
# break a property land in BUILD_DIR/fuzz-artifacts/ and their log in
# BUILD_DIR/fuzz-logs/. Turn each finding into a regression test in
# tests/console before fixing it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(printf gets rsp)

for t in "${targets[@]}"; do
  case $t in
    printf|gets|rsp) ;;
    *) echo "fuzz.sh: unknown fuzzer '$t' (printf, gets or rsp)" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -DVELTRANE_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus"
  limit=()
  [ "$seconds" -gt 0 ] && limit=(-max_total_time="$seconds")
  echo "fuzz_$t: ${seconds}s, log in $build/fuzz-logs/$t.log"
  "$build/fuzz-clang/fuzz_$t" "${limit[@]}" -max_len=512 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t-" "$corpus" "$root/fuzz/corpus/$t" \
    >"$build/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: $(grep -h '^Done' "$build/fuzz-logs/$t.log" | tail -1)"
  else
    status=1
    echo "fuzz_$t: FAILED, see $build/fuzz-logs/$t.log and $build/fuzz-artifacts/" >&2
    grep -h -m1 -E 'property violated|ERROR: AddressSanitizer|runtime error' "$build/fuzz-logs/$t.log" >&2 || true
  fi
done
exit $status
