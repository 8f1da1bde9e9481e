#!/usr/bin/env bash
# Builds the address fuzz target with clang and runs it briefly.
# Prints the number of executions; exits non-zero on any finding.
#   tests/syntax/run_fuzz.sh [seconds]      (default 45)
set -euo pipefail

seconds="${1:-45}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VERIFY_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
clangxx="$(command -v clang++-14 || command -v clang++ || true)"
if [[ -z "$clangxx" ]]; then
  echo "run_fuzz.sh: clang++ not found (install clang-14 and libclang-rt-14-dev)" >&2
  exit 2
fi

mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVERIFY_FUZZ=ON -DVERIFY_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 2; }
cmake --build "$build" --target address_fuzz -j2 >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
# A few seeds so the run starts from the shapes that matter.
i=0
for seed in 'test@iana.org' '"a b"@x.org' 'Fred <fred@EXAMPLE.com>' 'me@[IPv6:::1]' 'me@[127.0.0.1]' \
  'jeff@臺網中心.tw' 'me@xn--fiqq24b10vi0d.tw' '(c) a . b @ x . org' 'mailto:a@b.org?x=y' \
  'ñoñó@example.tld' 'a@b' ; do
  printf '%s' "$seed" >"$work/corpus/seed$i"
  i=$((i + 1))
done
printf 'a\r\n b@x.org' >"$work/corpus/seed-crlf"

log="$work/fuzz.log"
set +e
"$build/tests/syntax/address_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1
rc=$?
set -e
runs="$(grep -Eo 'Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' | tail -n 1 || true)"
if [[ $rc -ne 0 ]]; then
  tail -n 60 "$log" >&2
  for f in "$work"/artifacts/*; do
    [[ -e "$f" ]] && { echo "finding: $(basename "$f") bytes:" >&2; od -An -tx1 "$f" >&2; }
  done
  echo "fuzz: FAILED after ${runs:-an unknown number of} executions" >&2
  exit 1
fi
echo "fuzz: ${runs:-0} executions in ${seconds} s, no findings"
