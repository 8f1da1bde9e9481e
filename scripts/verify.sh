#!/bin/bash
# Builds the checker if needed and checks one address with it:
#   scripts/verify.sh alice@example.com
# Without an argument the checker asks for the address.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build
if [ ! -x "$top/build/console/verify" ] || [ ! -x "$top/build/component/verifier_server" ]; then
  cmake -S "$top" -B "$top/build" -DVERIFY_BUILD_TESTS=OFF -DVERIFY_BUILD_BENCH=OFF >/dev/null
  cmake --build "$top/build" -j2 --target verify verifier_server >/dev/null
fi
exec "$top/build/console/verify" "$@"
