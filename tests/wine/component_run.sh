#!/bin/bash
# The whole system on Windows, under Wine: builds the unchanged client and
# the verifier component for 32-bit Windows (scripts/build-windows.sh, its
# libraries cached per machine), checks that the component
# imports only Windows' own DLLs, then, inside a network namespace that has
# only its own loopback, starts the project's DNS and mail servers, a fresh
# Wine prefix and its wineserver, registers the component with /RegServer,
# runs real checks through mailverify.exe and a VBScript, and unregisters;
# the per-user store's place with SQLite (component_rows_store.sh); and the
# installer: install, checks from the installed programs (the list tool
# too), repair, upgrade and removal (component_rows_installer.sh).
# Ends with "wine-component: N passed, N failed" and exits non-zero on any
# failure.
#
# Environment: VERIFY_WINE_COMPONENT_BUILD (default build-win-component in
# the source tree), VERIFY_WINE_COMPONENT_DIR (default
# /tmp/verify-wine-component: prefix, servers, logs), VERIFY_PROBE_NET
# (default 127.97), VERIFY_WINE_SKIP_SETUP=1 to skip the installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VERIFY_WINE_COMPONENT_BUILD:-$root/build-win-component}
export VERIFY_WINE_DIR=${VERIFY_WINE_COMPONENT_DIR:-/tmp/verify-wine-component}
export WINEPREFIX=$VERIFY_WINE_DIR/prefix
export VERIFY_PROBE_NET=${VERIFY_PROBE_NET:-127.97}
started=$(date +%s)
log() { echo "wine-component: [$(( $(date +%s) - started )) s] $*" >&2; }

[ "$(id -u)" = 0 ] || { echo "wine-component: must run as root (network namespace, packages)" >&2; exit 1; }
if [ "${VERIFY_WINE_SKIP_SETUP:-0}" != 1 ]; then
  bash "$here/setup.sh"
fi

log "building the client and the component in $build (the libraries first, once per machine)"
"$root/scripts/build-windows.sh" "$build" >/dev/null
# The suite's own Windows program: the per-user store's place and SQLite.
if ! cmake --build "$build" -j2 --target store_check >"$build/store_check.log" 2>&1; then
  cat "$build/store_check.log" >&2
  echo "wine-component: building store_check failed (above)" >&2
  exit 1
fi
log "built"

mkdir -p "$VERIFY_WINE_DIR"
# Everything Wine and the servers do happens in a namespace with no way out
# but its own loopback. The wineserver creates Wine's sockets, so it must be
# started in there too: one left from an earlier run is ended first.
(. "$here/env.sh"; wineserver -k 2>/dev/null || true)
status=0
unshare --net "$here/component_rows.sh" "$build" || status=$?
log "took $(( $(date +%s) - started )) s"
exit "$status"
