#!/bin/bash
# Runs every benchmark with one command and prints a table of the measured
# figures. Run by hand, as root, on Debian 12:
#
#   bench/run.sh
#
# It installs what it needs (Debian packages, npm's validator into
# build-bench/peers/node), builds build-bench (Release), starts the loopback
# DNS and mail servers (tests/servers/) and stops them again, whatever
# happens. The corpora come from $VERIFY_CORPUS_DIR, else shared/corpus
# beside the repo. The whole output is also written to
# build-bench/bench-results.txt. See bench/README.md for what each figure
# means.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build-bench
bin=$build/bench
servers=$build/servers
peers=$build/peers
corpus=${VERIFY_CORPUS_DIR:-$repo/../shared/corpus}
results=$build/bench-results.txt

# --- what the benchmarks need -------------------------------------------
"$repo/scripts/install-deps.sh" build
wanted=(libgtest-dev knot exim4-daemon-light python3-aiosmtpd openssl
        libemail-valid-perl python3-email-validator php-cli)
command -v node > /dev/null || wanted+=(nodejs)
command -v npm > /dev/null || wanted+=(npm)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "$peers/node"
if [ ! -f "$peers/node/node_modules/validator/package.json" ]; then
  [ -f "$peers/node/package.json" ] || echo '{ "private": true }' > "$peers/node/package.json"
  npm install --prefix "$peers/node" --no-audit --no-fund --silent validator
fi
# Benchmark 10's outside peer, pinned.
list_peer_version=3.4.4
if ! grep -q "\"version\": \"$list_peer_version\"" \
    "$peers/node/node_modules/@emailcheck/email-validator-js/package.json" 2>/dev/null; then
  npm install --prefix "$peers/node" --no-audit --no-fund --silent "@emailcheck/email-validator-js@$list_peer_version"
fi

# --- build -----------------------------------------------------------------
# Every option is given, so a directory configured otherwise before (by hand,
# or by an older run) builds what the benchmarks need all the same.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVERIFY_BUILD_TESTS=ON -DVERIFY_BUILD_BENCH=ON \
  -DVERIFY_SANITIZE=OFF -DVERIFY_TSAN=OFF -DVERIFY_FUZZ=OFF -DVERIFY_STATIC=ON > "$build/configure.log" 2>&1 ||
  { tail -n 20 "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j2 --target bench_client_overhead bench_cross_process_call bench_syntax_throughput \
  bench_full_check bench_rtt_check bench_group_probe bench_memory bench_load bench_start_time bench_crowd \
  bench_batch_memory bench_list_bench > "$build/build.log" 2>&1 ||
  { grep -E "error|Error" "$build/build.log" | head -n 20 >&2; exit 1; }

# --- servers -----------------------------------------------------------------
stop_servers() { "$repo/tests/servers/stop.sh" "$servers" > /dev/null 2>&1 || true; }
trap stop_servers EXIT
"$repo/tests/servers/start.sh" "$servers"

exec > >(tee "$results") 2>&1
summary=$build/bench-summary.txt
: > "$summary"
# Runs one benchmark, shows its output and keeps its summary lines.
step() {  # ID COMMAND...
  local id=$1 out=$build/step.txt
  shift
  if "$@" > "$out" 2>&1; then
    cat "$out"
    grep '^SUMMARY|' "$out" >> "$summary" || true
  else
    cat "$out"
    echo "SUMMARY|$id|$(basename "$1")|failed (see above)" >> "$summary"
  fi
}
echo "== bench/run.sh, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   commit $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" diff --quiet HEAD -- . 2>/dev/null || echo ' + uncommitted changes')"

echo
echo "== 1. client overhead"
step 1 "$bin/bench_client_overhead" 30

echo
echo "== 2. cross-process call"
step 2 "$bin/bench_cross_process_call" 20

echo
echo "== 3. syntax engine against peers, one core (CPU $(( $(nproc) - 1 )))"
core=$(( $(nproc) - 1 ))
[ -d "$corpus" ] || { echo "no corpus directory $corpus (set VERIFY_CORPUS_DIR)" >&2; exit 1; }
/usr/bin/python3 "$here/peers/corpus_addresses.py" "$corpus" > "$peers/addresses.hex"
# The same rows without any byte above 0x7F: ASCII addresses alone.
grep -v -E '^(..)*[89a-f].' "$peers/addresses.hex" > "$peers/ascii.hex" || true
syntax_round() {  # FILE LABEL
  echo "-- $2: $(wc -l < "$1") addresses; verdicts per second (median of 5 passes), accepted of total"
  {
    taskset -c "$core" "$bin/bench_syntax_throughput" "$1"
    taskset -c "$core" perl "$here/peers/email_valid.pl" "$1"
    taskset -c "$core" /usr/bin/python3 "$here/peers/python_email_validator.py" "$1"
    NODE_PATH="$peers/node/node_modules" taskset -c "$core" node "$here/peers/is_email.js" "$1"
    taskset -c "$core" php "$here/peers/filter_var.php" "$1"
  } > "$peers/$2.txt"
  # Rate lines are "NAME RATE ACCEPTED TOTAL"; the rest is our breakdown.
  awk 'NF == 4 && $2 ~ /^[0-9]+$/ { printf "   %-24s %10d /s   %3d of %d accepted\n", $1, $2, $3, $4; next } { print }' \
    "$peers/$2.txt"
  awk -v what="$2" 'NF == 4 && $2 ~ /^[0-9]+$/ {
      if ($1 == "ours:CheckAddress") ours = $2
      else if ($1 !~ /^ours:/ && $2 > best) { best = $2; name = $1 } }
    END { printf "   ours (CheckAddress) / fastest peer (%s): %.2f\n", name, ours / best
          printf "RATIO|%s|%.2f|%s|%d|%d\n", what, ours / best, name, ours, best }' "$peers/$2.txt"
}
syntax_round "$peers/addresses.hex" all-rows | tee "$peers/ratio-all.txt" | grep -v '^RATIO'
syntax_round "$peers/ascii.hex" ascii-rows | tee "$peers/ratio-ascii.txt" | grep -v '^RATIO'
IFS='|' read -r _ _ ratio best_name ours best < <(grep '^RATIO' "$peers/ratio-all.txt")
IFS='|' read -r _ _ ascii_ratio ascii_name _ _ < <(grep '^RATIO' "$peers/ratio-ascii.txt")
echo "SUMMARY|3|syntax verdicts/s, ours / fastest peer|$ratio (${ours}/s vs $best_name ${best}/s; ASCII rows: $ascii_ratio vs $ascii_name)" |
  tee -a "$summary"

# 3b: the common case, 100 000 generated ordinary ASCII addresses, the
# whole CheckAddress against filter_var, alternated three times.
/usr/bin/python3 "$here/peers/ordinary_addresses.py" 100000 > "$peers/ordinary.hex"
echo "-- ordinary ASCII addresses: 100000 generated (first.last@company-domain.example and variants)"
ratios=()
for round in 1 2 3; do
  ours=$(taskset -c "$core" "$bin/bench_syntax_throughput" "$peers/ordinary.hex" | awk '$1 == "ours:CheckAddress" { print $2 }')
  theirs=$(taskset -c "$core" php "$here/peers/filter_var.php" "$peers/ordinary.hex" | awk '{ print $2 }')
  echo "   round $round: CheckAddress $ours/s, filter_var $theirs/s"
  ratios+=("$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')")
done
ordinary=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 2p)
echo "SUMMARY|3b|CheckAddress / filter_var, ordinary ASCII addresses|$ordinary (median of 3 alternated rounds)" |
  tee -a "$summary"

echo
echo "== 4. full check"
step 4 "$bin/bench_full_check" "$servers" 100

echo
echo "== 4b. full check at a 25 ms round trip"
step rtt "$bin/bench_rtt_check" "$servers" 20

echo
echo "== 4c. many mailboxes of one domain: one group against one by one"
step group "$bin/bench_group_probe" "$servers" 100 5

echo
echo "== 5. memory"
step 5 "$bin/bench_memory" "$servers" 5

echo
echo "== 6. load"
step 6 "$bin/bench_load" "$servers" 50

echo
echo "== 7. lean start: client run against the two-process floor"
step 7 "$bin/bench_start_time" 40 50

echo
echo "== 8. a crowd of checks at one mail server, with and without the store"
step 8 "$bin/bench_crowd" "$servers" 1000 32

echo
echo "== 9. what a list holds in the component, per pending address"
step 9 "$bin/bench_batch_memory" 200000

echo
echo "== 10. a list: verifylist against the single client and an outside peer's batch mode"
step 10 "$bin/bench_list_bench" "$servers" 1000 "$peers/node/node_modules" 10000

echo
echo "== figures (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
awk -F'|' '{ printf " %-4s %-52s %s\n", $2, $3, $4 }' "$summary"
