#!/bin/bash
# Registers the scripted verifier component from a Windows build directory in
# the prefix (start_prefix in env.sh made it and runs its wineserver): the
# class as a local server whose command line names the scenario file, the
# interface with the type-library marshaller as its proxy, and the type
# library itself. One `reg import`.
#
# Usage: tests/wine/prefix.sh BUILD_DIR
# Prints the Unix path of the scenario file the server reads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
[ $# = 1 ] || { echo "usage: tests/wine/prefix.sh BUILD_DIR" >&2; exit 2; }
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: no prefix at $WINEPREFIX (start_prefix in env.sh makes it)" >&2; exit 1; }

build=$(realpath "$1")
server="$build/tests/scripted/scripted_component.exe"
tlb="$build/tests/wine/email_verifier.tlb"
for f in "$server" "$tlb"; do
  [ -f "$f" ] || { echo "wine-prefix: missing $f (build the Windows tree first)" >&2; exit 1; }
done
scenario="$VERIFY_WINE_DIR/scenario.txt"

clsid='{5C523A2E-EA50-4A3F-B0BA-1875402FC4D4}'
iid='{D7134512-C610-419B-B206-F2E108E4D39B}'
libid='{56D0A9F3-E2E3-483A-AD0C-E56A8B15001D}'
typelib_marshaller='{00020424-0000-0000-C000-000000000046}'
# .reg strings escape backslashes and quotes.
esc() { local s=${1//\\/\\\\}; printf '%s' "${s//\"/\\\"}"; }
server_cmd="\"$(winpath "$server")\" /scenario $(winpath "$scenario")"

reg="$VERIFY_WINE_DIR/verifier.reg"
cat > "$reg" <<REG
REGEDIT4

[HKEY_CLASSES_ROOT\\CLSID\\$clsid]
@="Scripted e-mail verifier"

[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\LocalServer32]
@="$(esc "$server_cmd")"

[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\TypeLib]
@="$libid"

[HKEY_CLASSES_ROOT\\Interface\\$iid]
@="IEmailVerifier"

[HKEY_CLASSES_ROOT\\Interface\\$iid\\ProxyStubClsid32]
@="$typelib_marshaller"

[HKEY_CLASSES_ROOT\\Interface\\$iid\\TypeLib]
@="$libid"
"Version"="1.0"

[HKEY_CLASSES_ROOT\\TypeLib\\$libid\\1.0]
@="E-mail verifier type library"

[HKEY_CLASSES_ROOT\\TypeLib\\$libid\\1.0\\0\\win32]
@="$(esc "$(winpath "$tlb")")"

[HKEY_CLASSES_ROOT\\TypeLib\\$libid\\1.0\\FLAGS]
@="0"
REG
wine reg import "$(winpath "$reg")" >/dev/null 2>&1 || { echo "wine-prefix: reg import failed" >&2; exit 1; }
echo "$scenario"
