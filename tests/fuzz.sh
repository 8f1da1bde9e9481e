#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it briefly from its seeds.
# Prints the number of executions; exits 1 on a finding, 2 when it cannot run.
#   tests/fuzz.sh TARGET [SECONDS]      (default 30)
# The seeds are tests/*/TARGET.seeds: one per line, a name, a blank, then the
# bytes as a printf format.
set -euo pipefail

target="${1:?usage: tests/fuzz.sh TARGET [SECONDS]}"
seconds="${2:-30}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${VERIFY_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
# The sanitizer runtimes installed are clang 14's (libclang-rt-14-dev).
clangxx="$(command -v clang++-14 || true)"
if [[ -z "$clangxx" ]]; then
  echo "fuzz.sh: clang++-14 not found (install clang-14 and libclang-rt-14-dev)" >&2
  exit 2
fi
seeds=("$repo"/tests/*/"$target".seeds)
[[ -f "${seeds[0]}" ]] || { echo "fuzz.sh: no seeds for $target" >&2; exit 2; }

mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVERIFY_FUZZ=ON -DVERIFY_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 2; }
cmake --build "$build" --target "$target" -j2 >"$build/build-$target.log" 2>&1 ||
  { tail -n 40 "$build/build-$target.log" >&2; exit 2; }
binary="$(find "$build/tests" -type f -name "$target" -perm -u+x | head -n 1)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
while read -r name format; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  # shellcheck disable=SC2059  # the seed is a printf format by design
  printf "$format" >"$work/corpus/$name"
done <"${seeds[0]}"

log="$work/fuzz.log"
set +e
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=1024 \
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
  echo "fuzz $target: FAILED after ${runs:-an unknown number of} executions" >&2
  exit 1
fi
echo "fuzz $target: ${runs:-0} executions in ${seconds} s, no findings"
