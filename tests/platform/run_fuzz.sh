#!/usr/bin/env bash
# Builds the wire fuzz target with clang and runs it briefly.
# Prints the number of executions; exits non-zero on any finding.
#   tests/platform/run_fuzz.sh [seconds]      (default 30)
set -euo pipefail

seconds="${1:-30}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VERIFY_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
clangxx="$(command -v clang++-14 || command -v clang++ || true)"
[[ -n "$clangxx" ]] || { echo "run_fuzz.sh: clang++ not found" >&2; exit 2; }

mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVERIFY_FUZZ=ON -DVERIFY_BUILD_BENCH=OFF >"$build/configure-wire.log" 2>&1 ||
  { cat "$build/configure-wire.log" >&2; exit 2; }
cmake --build "$build" --target wire_fuzz -j2 >"$build/build-wire.log" 2>&1 ||
  { tail -n 40 "$build/build-wire.log" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
# Seeds: a well-formed reply (S_OK, status 3) and a well-formed get_Log request.
printf '\x01\x08\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00' >"$work/corpus/reply"
printf '\x00\x04\x00\x00\x00\x0d\x00\x00\x00' >"$work/corpus/request"
printf '\x00\x0c\x00\x00\x00\x07\x00\x00\x00\x02\x00\x00\x00a\x00b\x00' >"$work/corpus/put"

log="$work/fuzz.log"
set +e
"$build/tests/platform/wire_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=512 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1
rc=$?
set -e
runs="$(grep -Eo 'Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' | tail -n 1 || true)"
if [[ $rc -ne 0 ]]; then
  tail -n 60 "$log" >&2
  for f in "$work"/artifacts/*; do
    [[ -e "$f" ]] && { echo "finding: $(basename "$f") bytes:" >&2; od -An -tx1 "$f" | head -20 >&2; }
  done
  echo "fuzz: FAILED after ${runs:-an unknown number of} executions" >&2
  exit 1
fi
echo "fuzz: ${runs:-0} executions in ${seconds} s, no findings"
