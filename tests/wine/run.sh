#!/bin/bash
# The Windows client, proven on a real COM runtime: installs what is needed
# (tests/wine/setup.sh), cross-builds the client, the scripted component and
# the type library for 32-bit Windows, registers them in a Wine prefix, checks
# the type library's function table against the header, and runs the
# transcript suite against the Windows client. Ends with "wine: N passed, N
# failed, N skipped" and exits non-zero on any failure.
#
# Environment: VERIFY_WINE_BUILD (default: build-win in the source tree),
# VERIFY_WINE_DIR (default /tmp/verify-wine: prefix, scenario, registry file),
# VERIFY_WINE_SKIP_SETUP=1 to skip the installs, GTEST_FILTER as usual.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VERIFY_WINE_BUILD:-$root/build-win}
started=$(date +%s)
log() { echo "wine-run: $*" >&2; }

if [ "${VERIFY_WINE_SKIP_SETUP:-0}" != 1 ]; then
  bash "$here/setup.sh"
fi
. "$here/env.sh"

log "building the Windows programs in $build"
cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVERIFY_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
log "building the Wine transcript suite in $build/host"
cmake -S "$here/host" -B "$build/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/host" -j2 >/dev/null

# One wineserver for the whole run: each Wine process then starts in about a
# second instead of several. It goes with the run, whatever happens.
# (A server left in this prefix by an earlier run is ended first: one
# started without -p would go away under us.)
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p || { log "cannot start wineserver"; exit 1; }
trap 'wineserver -k 2>/dev/null || true' EXIT
scenario=$("$here/prefix.sh" "$build") || { log "preparing the Wine prefix failed"; exit 1; }

passed=0
failed=0
skipped=0
log "checking the type library's function table"
if wine "$build/tests/wine/tlb_layout_check.exe" "$(winpath "$build/tests/wine/email_verifier.tlb")"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

log "running the transcript suite against the Windows client"
report="$VERIFY_WINE_DIR/transcript.xml"
rm -f "$report"
set +e
VERIFY_WINE_CLIENT="$build/console/verify.exe" \
VERIFY_WINE_SCENARIO="$scenario" \
VERIFY_WINE_REG="$VERIFY_WINE_DIR/verifier.reg" \
  "$build/host/transcript_test_wine" --gtest_output="xml:$report"
status=$?
set -e
if [ -f "$report" ]; then
  # The root element's totals: tests="N" failures="N" disabled="N" ...
  totals=$(grep -m1 '<testsuites' "$report")
  attr() { sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$totals"; }
  tests=$(attr tests); failures=$(attr failures); disabled=$(attr disabled)
  skipped=$(grep -c 'result="skipped"' "$report" || true)
  skipped=${skipped:-0}
  passed=$((passed + tests - failures - disabled - skipped))
  failed=$((failed + failures))
fi
if [ ! -f "$report" ] || { [ "$status" != 0 ] && [ "$failed" = 0 ]; }; then
  log "the transcript suite did not finish (exit $status)"
  failed=$((failed + 1))
fi

log "took $(( $(date +%s) - started )) s"
echo "wine: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
