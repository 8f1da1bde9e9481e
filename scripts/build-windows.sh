#!/bin/bash
# Builds the 32-bit Windows programs: the clients mailverify.exe and
# mailverify2.exe, the list tool verifylist.exe and the verifier component
# verifier_server.exe (a COM local server), Release, and the installer
# verify-VERSION.msi holding them (wixl), in build-win-component/ (or BUILD_DIR). Builds the
# libraries they link first (scripts/build-windows-deps.sh: 5-24 min the
# first time on a machine, seconds after). Prints the four programs'
# paths, then the installer's.
#   scripts/build-windows.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-win-component}")
deps=$(nice -n 10 "$top/scripts/build-windows-deps.sh" | tail -n1)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$top" -B "$build" --toolchain "$top/cmake/mingw-i686-component.cmake" \
         -DVERIFY_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DVERIFY_BUILD_TESTS=OFF \
         -DVERIFY_BUILD_BENCH=OFF &&
       cmake --build "$build" -j2 --target mailverify mailverify2 verifylist verifier_server msi; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build-windows: the build failed (above)" >&2
  exit 1
fi
echo "$build/console/mailverify.exe"
echo "$build/console/mailverify2.exe"
echo "$build/console/verifylist.exe"
echo "$build/component/windows/verifier_server.exe"
ls "$build"/installer/verify-*.msi
