#!/usr/bin/env bash
# scripts/install-deps.sh against a fake package manager: a lock that another
# installation holds for a while is waited for, with a message; one held
# beyond the bounded wait fails naming the lock; other failures fail at once.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
# Nothing is installed; apt-get answers "locked" for the first $LOCKED calls,
# then $THEN ("ok" or "broken").
cat >"$fake/dpkg-query" <<'X'
#!/bin/sh
exit 1
X
cat >"$fake/apt-get" <<'X'
#!/bin/sh
n=$(cat "$STATE" 2>/dev/null || echo 0); echo $((n + 1)) >"$STATE"
echo "apt-get $*" >>"$STATE.log"
if [ "$n" -lt "$LOCKED" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2; exit 100
fi
[ "$THEN" = ok ] || { echo "E: Unable to locate package nonsense" >&2; exit 100; }
X
cat >"$fake/sudo" <<'X'
#!/bin/sh
exec "$@"
X
chmod +x "$fake"/*
failures=0
# name | calls locked | then | wait (s) | status | says | apt-get calls
while IFS='|' read -r name locked then wait status says calls; do
  rm -f "$fake/state" "$fake/state.log"
  out=$(PATH="$fake:$PATH" STATE="$fake/state" LOCKED=$locked THEN=$then VELTRANE_APT_LOCK_WAIT=$wait \
        VELTRANE_APT_LOCK_STEP=1 "$script" 2>&1)
  got=$?
  n=$(wc -l <"$fake/state.log")
  if [ "$got" -ne "$status" ] || ! grep -q -- "$says" <<<"$out" || [ "$n" -ne "$calls" ]; then
    echo "FAIL $name: status $got (want $status), $n apt-get calls (want $calls), output:"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done <<'CASES'
lock held a while|2|ok|30|0|waiting up to 30 s|4
lock held too long|100|ok|2|1|still holds the package manager's lock after 2 s|3
another failure|0|broken|30|1|Unable to locate package|1
CASES
exit $((failures > 0))
