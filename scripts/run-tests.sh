#!/bin/bash
# Runs every test suite: the plain build, the same suites under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzzing run, the
# client built for 32-bit Windows on Wine, and the whole system (client and
# verifier component) as Windows programs on Wine. Installs what it needs
# first.
# Ends with one line "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

passed=0
failed=0
step() {  # step NAME COMMAND...: runs a step that is not a ctest run; a
          # step that prints "N passed, N failed" counts as those N tests
  echo "=== $1"
  local name=$1 started=$SECONDS
  shift
  local log rc counts
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  counts=$(grep -Eo '[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  rm -f "$log"
  echo "=== $name: $((SECONDS - started)) s"
  if [ -n "$counts" ]; then
    passed=$((passed + $(echo "$counts" | cut -d' ' -f1)))
    failed=$((failed + $(echo "$counts" | cut -d' ' -f3)))
    [ "$rc" -eq 0 ] || [ "$(echo "$counts" | cut -d' ' -f3)" -gt 0 ] || failed=$((failed + 1))
  elif [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "=== FAILED: $1"
  fi
}
suite() {  # suite BUILD_DIR CMAKE_OPTIONS...: builds and runs one ctest suite
  local dir=$1 started=$SECONDS
  shift
  echo "=== ctest in $dir $*"
  if ! cmake -S . -B "$dir" "$@" >/dev/null || ! cmake --build "$dir" -j2 >"$dir.build.log" 2>&1; then
    tail -50 "$dir.build.log" 2>/dev/null
    failed=$((failed + 1))
    echo "=== FAILED to build $dir"
    return
  fi
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 300) 2>&1 | tee "$log"
  echo "=== $dir built and tested: $((SECONDS - started)) s"
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

started=$SECONDS
scripts/install-deps.sh test || { echo "0 passed, 1 failed"; exit 1; }
echo "=== installs: $((SECONDS - started)) s"

# Every option is given on every configure, so a directory another command
# configured first (or an older run) cannot change what is built and run.
# The benchmarks build in build-bench/ by bench/run.sh; no test needs them.
options=(-DVERIFY_BUILD_TESTS=ON -DVERIFY_BUILD_BENCH=OFF -DVERIFY_FUZZ=OFF)
suite build "${options[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERIFY_SANITIZE=OFF
suite build-asan "${options[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERIFY_SANITIZE=ON
# The threaded code (the check's owner of state, the list object's workers,
# the wire, the store) under ThreadSanitizer: only the programs that run
# threads against each other.
# The store's suite needs the loopback servers (its Redis), started here as
# ctest's fixture would.
tsan() {
  cmake -S . -B build-tsan "${options[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERIFY_SANITIZE=OFF -DVERIFY_TSAN=ON \
    >/dev/null &&
    cmake --build build-tsan -j2 --target verifier_object_test batch_object_test platform_marshal_test store_test \
      host_check_test >build-tsan.build.log 2>&1 &&
    build-tsan/tests/component/verifier_object_test &&
    build-tsan/tests/component/batch_object_test --gtest_filter='BatchObject.*' &&
    build-tsan/tests/platform/platform_marshal_test &&
    tsan_store && tsan_host_check
}
# The host check's connections run a thread per domain.
tsan_host_check() {
  unshare --net tests/component/host_check_netns.sh build-tsan/tests/component/host_check_test \
    build-tsan/tests/component/host_check_servers
}
tsan_store() {
  local servers=build-tsan/tests/probe/servers rc
  tests/servers/start.sh "$servers" || return 1
  build-tsan/tests/store/store_test
  rc=$?
  tests/servers/stop.sh "$servers"
  return $rc
}
step "threaded tests under ThreadSanitizer" tsan
# The client's main paths under valgrind's memcheck: no error, no definite
# leak. Valgrind finds the allocator only in a shared C library, so this
# build links the client dynamically.
valgrind_client() {
  cmake -S . -B build-valgrind "${options[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERIFY_SANITIZE=OFF \
    -DVERIFY_STATIC=OFF >/dev/null &&
    cmake --build build-valgrind -j2 --target mailverify scripted_component transcript_test \
      >build-valgrind.build.log 2>&1 &&
    env VERIFY_CLIENT_WRAPPER="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite" \
      build-valgrind/tests/console/transcript_test \
      --gtest_filter='Client/Transcript.*/MainRoadFromArgument:Client/Transcript.*/PromptReadsFirstWordSkippingBlankLines:Client/Transcript.*/PutEmailFalseIsAFailure:Client/Transcript.*/GetStatusFailsAtFirstPoll:Client/Transcript.*/CommentFailsAndLogIsNeverRead:Client/Transcript.*/NonAsciiWidenedUnderUtf8:Client/Transcript.*/ClassNotRegistered:Client/Transcript.*/ServerDiesDuringPoll:Client/Transcript.*/FullOutputIsAFailure:Client/Transcript.*/TypedWordWithNulSubmittedWhole'
}
step "transcripts under valgrind" valgrind_client
for seeds in tests/*/*.seeds; do
  target=$(basename "$seeds" .seeds)
  step "fuzz briefly: $target" tests/fuzz.sh "$target" 20
done
if [ -x tests/wine/run.sh ] && [ "${VERIFY_SKIP_WINDOWS:-0}" != 1 ]; then
  step "the client as a 32-bit Windows program on Wine" tests/wine/run.sh
  # The whole system on Windows: the client against the real component as a
  # COM local server, checking through the loopback servers. Its libraries
  # are built once per machine from Debian's sources (5-24 min) and
  # cached outside the clone.
  step "the verifier component as a Windows local server on Wine" tests/wine/component_run.sh
fi

echo "=== all: $SECONDS s"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
