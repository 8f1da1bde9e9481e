#!/bin/bash
# Builds the checker (incrementally) and checks one address with it:
#   scripts/verify.sh alice@example.com
# Without an argument the checker asks for the address.
# It builds in build-verify/ with its options given on every configure, so
# it neither depends on nor changes the test builds of scripts/run-tests.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-verify
"$top/scripts/install-deps.sh" build
# The build's own output (the static link's warnings among it) is shown
# only when the build fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVERIFY_BUILD_TESTS=OFF -DVERIFY_BUILD_BENCH=OFF \
         -DVERIFY_SANITIZE=OFF -DVERIFY_FUZZ=OFF -DVERIFY_STATIC=ON &&
       cmake --build "$dir" -j2 --target mailverify verifier_server; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "verify.sh: the build failed (above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$dir/console/mailverify" "$@"
