#!/usr/bin/env bash
# Builds the SMTP reply fuzz target with clang and runs it briefly.
# Prints the number of executions; exits non-zero on any finding.
#   tests/probe/run_fuzz.sh [seconds]      (default 30)
set -euo pipefail

seconds="${1:-30}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VERIFY_PROBE_FUZZ_BUILD_DIR:-$repo/build-probe-fuzz}"
clangxx="$(command -v clang++-14 || command -v clang++ || true)"
if [[ -z "$clangxx" ]]; then
  echo "run_fuzz.sh: clang++ not found (install clang-14 and libclang-rt-14-dev)" >&2
  exit 2
fi

mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVERIFY_FUZZ=ON -DVERIFY_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 2; }
cmake --build "$build" --target smtp_reply_fuzz -j2 >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
# Seeds: byte 0 picks the size of the server's sends, byte 1 how often the
# rest repeats (see smtp_reply_fuzz.cpp).
seed() { printf "$2" >"$work/corpus/$1"; }
seed dialogue '\x00\x00220 mx.test ESMTP\r\n250-mx.test\r\n250-SMTPUTF8\r\n250\r\n250 2.1.0 Ok\r\n550 5.1.1 <a@b>: User unknown\r\n'
seed bare-lf '\x06\x00220-a\n220 b\n250\n552 5.5.3 Too many recipients\n'
seed qmail '\x03\x00550 sorry, no mailbox here by that name. (#5.1.1)\r\n'
seed policy '\x07\x00550 Message rejected: sender blocked\r\n451 4.7.1 Greylisted\r\n421 4.3.2 bye\r\n'
seed flood '\x0d\xff250-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n'
seed long-line '\x0c\xfc220 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'
seed noise '\x01\x00\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x1b[2J'
seed one-byte-sends '\x00\x00220 slow\r\n'

log="$work/fuzz.log"
set +e
"$build/tests/probe/smtp_reply_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1
rc=$?
set -e
runs="$(grep -Eo 'Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' | tail -n 1 || true)"
# A run that stops at a finding prints no total: its last progress line is next best.
[[ -n "$runs" ]] || runs="$(grep -Eo '^#[0-9]+' "$log" | tr -d '#' | tail -n 1 || true)"
if [[ $rc -ne 0 ]]; then
  tail -n 60 "$log" >&2
  for f in "$work"/artifacts/*; do
    [[ -e "$f" ]] && { echo "finding: $(basename "$f") bytes:" >&2; od -An -tx1 "$f" | head -n 40 >&2; }
  done
  echo "fuzz: FAILED after ${runs:-an unknown number of} executions" >&2
  exit 1
fi
echo "fuzz: ${runs:-0} executions in ${seconds} s, no findings"
