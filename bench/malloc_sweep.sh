#!/bin/bash
# Every allocation of one check's server, made to fail in turn: one whole
# check (mailverify alice@two-mx.test: DNS, then SMTP with Exim, Valid) through
# the loopback servers, once per allocation point of the server, with that
# one allocation failing (bench/malloc_failer.c). By hand, as root:
#
#   bench/malloc_sweep.sh [BUILD]
#
# BUILD is a dynamically linked build (configured with -DVERIFY_STATIC=OFF,
# targets mailverify and verifier_server); default build-dyn, configured and
# built here when missing. Prints how many points there were and how each
# run ended: the server crashed (a signal), ended without a word (killed,
# or an _exit), or ended normally; the client's exit status and the longest
# run; the verdicts. A sound server crashes at none.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$(realpath -m "${1:-$repo/build-dyn}")
if [ ! -x "$build/console/mailverify" ] || [ ! -x "$build/component/verifier_server" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERIFY_STATIC=OFF -DVERIFY_BUILD_TESTS=OFF \
    -DVERIFY_BUILD_BENCH=OFF -DVERIFY_SANITIZE=OFF -DVERIFY_TSAN=OFF -DVERIFY_FUZZ=OFF > /dev/null
  cmake --build "$build" -j2 --target mailverify verifier_server > /dev/null
fi
if ldd "$build/component/verifier_server" 2>&1 | grep -q 'not a dynamic'; then
  echo "$build/component/verifier_server is linked statically: configure with -DVERIFY_STATIC=OFF" >&2
  exit 1
fi

work=$(mktemp -d /tmp/malloc-sweep-XXXXXX)
servers=$work/servers
cleanup() {
  "$repo/tests/servers/stop.sh" "$servers" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -Wall -Wextra -shared -fPIC -o "$work/malloc_failer.so" "$here/malloc_failer.c"
"$repo/tests/servers/start.sh" "$servers" > /dev/null
printf 'dns_servers = %s.53.53:53\nallow_loopback = yes\ndeadline_ms = 20000\n' "$(cat "$servers/net")" \
  > "$work/verifier.conf"

# One check with allocation $1 failing; the server's report goes to $work/report.
check() {
  rm -f "$work/report"
  env -u COM_REGISTRY_PATH VERIFIER_CONFIG="$work/verifier.conf" LD_PRELOAD="$work/malloc_failer.so" \
    MALLOC_FAIL_PROGRAM=verifier_server MALLOC_FAIL_AT="$1" MALLOC_FAIL_REPORT="$work/report" \
    timeout 120 "$build/console/mailverify" alice@two-mx.test > "$work/out" 2>&1
}

check 0 || true
points=$(awk '$1 == "exit" { print $2 }' "$work/report")
[ -n "$points" ] || { echo "the counting run did not finish:"; cat "$work/out"; exit 1; }
echo "one check: $points allocations in the server; failing each in turn"

crashes=0 silent=0 normal=0 longest=0 longest_at=0
declare -A statuses verdicts
for at in $(seq "$points"); do
  start=$(date +%s%N)
  status=0
  check "$at" || status=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$took" -gt "$longest" ]; then longest=$took longest_at=$at; fi
  statuses[$status]=$(( ${statuses[$status]:-0} + 1 ))
  verdict=$(sed -n 's/^Result  : //p' "$work/out")
  verdicts[${verdict:-none}]=$(( ${verdicts[${verdict:-none}]:-0} + 1 ))
  if grep -q '^signal' "$work/report" 2>/dev/null; then
    crashes=$((crashes + 1))
    echo "  point $at: the server died of $(grep '^signal' "$work/report" | head -1)"
  elif grep -q '^exit' "$work/report" 2>/dev/null; then
    normal=$((normal + 1))
  else
    silent=$((silent + 1))
  fi
done
echo "server: $crashes crashed, $silent ended without a report, $normal ended normally (of $points)"
printf 'client exit status:'; for s in "${!statuses[@]}"; do printf ' %s: %d' "$s" "${statuses[$s]}"; done; echo
printf 'verdicts:'; for v in "${!verdicts[@]}"; do printf ' %s: %d' "$v" "${verdicts[$v]}"; done; echo
echo "longest run: $longest ms (point $longest_at)"
