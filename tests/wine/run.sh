#!/bin/bash
# The Windows client, proven on a real COM runtime: installs what is needed
# (tests/wine/setup.sh), cross-builds the client, the scripted component and
# the type library for 32-bit Windows, registers them in a Wine prefix, checks
# the type library's function tables and reasons against the headers, checks
# that mailverify2.exe tells a component without IEmailVerifier2, and runs the
# transcript suite against the Windows client. Ends with "wine: N passed, N
# failed, N skipped" and exits non-zero on any failure.
#
# Environment: VERIFY_WINE_BUILD (default: build-win in the source tree),
# VERIFY_WINE_DIR (default /tmp/verify-wine: one folder per shard with its
# prefix, scenario, registry file and log), VERIFY_WINE_SHARDS (default 2),
# VERIFY_WINE_SKIP_SETUP=1 to skip the installs, GTEST_FILTER as usual.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VERIFY_WINE_BUILD:-$root/build-win}
started=$(date +%s)
log() { echo "wine-run: [$(( $(date +%s) - started )) s] $*" >&2; }

if [ "${VERIFY_WINE_SKIP_SETUP:-0}" != 1 ]; then
  bash "$here/setup.sh"
fi
. "$here/env.sh"

# The suite runs in shards side by side, each in a prefix of its own with
# its own wineserver, registration and scenario file: most of a run is Wine
# starting processes under emulation or waiting (it gives a server 30 s to
# appear), so two shards keep both cores busy. Each shard keeps one
# wineserver for its whole run (a Wine process then starts in about a second
# instead of several); they all go with the run, whatever happens.
shards=${VERIFY_WINE_SHARDS:-2}
base_dir=$VERIFY_WINE_DIR
shard_env() {
  export VERIFY_WINE_DIR="$base_dir/shard$1"
  export WINEPREFIX="$VERIFY_WINE_DIR/prefix"
}
stop_all() {
  for ((i = 0; i < shards; i++)); do (shard_env "$i"; wineserver -k 2>/dev/null || true); done
}
trap stop_all EXIT

# Each prefix is made (once), settled and started with RpcSs running before
# anything else runs in it (start_prefix, env.sh), while the programs build.
log "preparing $shards Wine prefixes under $base_dir"
pids=()
for ((i = 0; i < shards; i++)); do (shard_env "$i"; start_prefix) & pids+=($!); done

log "building the Windows programs in $build"
cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVERIFY_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
log "building the Wine transcript suite in $build/host"
# Unoptimised: it only drives Wine, and builds in half the time.
cmake -S "$here/host" -B "$build/host" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build/host" -j2 >/dev/null

for pid in "${pids[@]}"; do wait "$pid" || { log "preparing a Wine prefix failed"; exit 1; }; done
log "registering the scripted component"
pids=()
for ((i = 0; i < shards; i++)); do
  (shard_env "$i"; "$here/prefix.sh" "$build" > "$VERIFY_WINE_DIR/scenario.path") & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || { log "registering in a Wine prefix failed"; exit 1; }; done

passed=0
failed=0
skipped=0
log "checking the type library's function table"
if (shard_env 0; wine "$build/tests/wine/tlb_layout_check.exe" "$(winpath "$build/tests/wine/email_verifier.tlb")"); then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# mailverify2.exe against a component that has IEmailVerifier alone (the
# scripted one): it must say so, and exit 4 with no verdict.
log "checking mailverify2.exe against a component older than IEmailVerifier2"
older="ERROR: the installed component is older than IEmailVerifier2 (80004002); update it, or use IEmailVerifier alone"
out=$(
  shard_env 0
  echo "status 3" >"$(cat "$VERIFY_WINE_DIR/scenario.path")"
  # Through a file: services a program starts would hold a pipe open.
  code=0
  timeout 120 wine "$build/console/mailverify2.exe" alice@example.com >"$VERIFY_WINE_DIR/mailverify2.out" 2>&1 ||
    code=$?
  echo "exit $code"
  tr -d '\r' <"$VERIFY_WINE_DIR/mailverify2.out"
)
if [ "$out" = "exit 4"$'\n'"$older" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL mailverify2.exe against an older component; got:"$'\n'"$out"
fi

log "running the transcript suite against the Windows client ($shards shards)"
for ((i = 0; i < shards; i++)); do
  (
    shard_env "$i"
    rm -f "$VERIFY_WINE_DIR/transcript.xml"
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    VERIFY_WINE_CLIENT="$build/console/mailverify.exe" \
    VERIFY_WINE_SCENARIO="$(cat "$VERIFY_WINE_DIR/scenario.path")" \
    VERIFY_WINE_REG="$VERIFY_WINE_DIR/verifier.reg" \
      "$build/host/transcript_test_wine" --gtest_output="xml:$VERIFY_WINE_DIR/transcript.xml" \
      > "$VERIFY_WINE_DIR/transcript.log" 2>&1
    echo $? > "$VERIFY_WINE_DIR/transcript.status"
  ) &
done
wait

for ((i = 0; i < shards; i++)); do
  dir="$base_dir/shard$i"
  echo "---- shard $i ----"
  cat "$dir/transcript.log"
  report="$dir/transcript.xml"
  status=$(cat "$dir/transcript.status" 2>/dev/null || echo missing)
  shard_failed=0
  if [ -f "$report" ]; then
    # The root element's totals: tests="N" failures="N" disabled="N" ...
    totals=$(grep -m1 '<testsuites' "$report")
    attr() { sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$totals"; }
    tests=$(attr tests); failures=$(attr failures); disabled=$(attr disabled)
    shard_skipped=$(grep -c 'result="skipped"' "$report" || true)
    passed=$((passed + tests - failures - disabled - ${shard_skipped:-0}))
    skipped=$((skipped + ${shard_skipped:-0}))
    shard_failed=$failures
  fi
  if [ ! -f "$report" ] || { [ "$status" != 0 ] && [ "$shard_failed" = 0 ]; }; then
    log "shard $i of the transcript suite did not finish (exit $status)"
    shard_failed=$((shard_failed + 1))
  fi
  failed=$((failed + shard_failed))
done

log "took $(( $(date +%s) - started )) s"
echo "wine: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
