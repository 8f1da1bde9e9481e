#!/bin/bash
# The rows of tests/wine/component_run.sh, run inside its network namespace.
# usage: component_rows.sh BUILD_DIR   (BUILD_DIR holds mailverify.exe and
# verifier_server.exe built for Windows)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
. "$here/env.sh"
client="$build/console/mailverify.exe"
server="$build/component/windows/verifier_server.exe"
servers="$VERIFY_WINE_DIR/servers"
net=$VERIFY_PROBE_NET
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1: $2"; }

clsid='{5C523A2E-EA50-4A3F-B0BA-1875402FC4D4}'
iid='{D7134512-C610-419B-B206-F2E108E4D39B}'
iid2='{3C5F2D35-3954-4060-9855-D4482704D217}'
libid='{56D0A9F3-E2E3-483A-AD0C-E56A8B15001D}'
clsid_batch='{7896461C-7FB9-4E24-9278-6B31A44CE2A8}'
iid_batch='{A3D62449-E3A4-4C58-BAA4-B8BBC6B7C3A8}'
# Every key registration writes; /UnregServer must leave none of them.
keys=("HKCR\\CLSID\\$clsid" "HKCR\\Verify.EmailVerifier" "HKCR\\Verify.EmailVerifier.1"
      "HKCR\\TypeLib\\$libid" "HKCR\\Interface\\$iid" "HKCR\\Interface\\$iid2"
      "HKCR\\CLSID\\$clsid_batch" "HKCR\\Verify.EmailVerifierBatch" "HKCR\\Verify.EmailVerifierBatch.1"
      "HKCR\\Interface\\$iid_batch")

# The server ends when its client lets go of the object: each check waits
# for it to go, up to 30 s, and a row fails when it does not.
server_gone() {
  local running i
  running="$(winpath "$server") -Embedding"
  for ((i = 0; i < ${1:-60}; i++)); do
    # The list is taken first: a grep reading ps through a pipe may see
    # itself, its arguments naming the server.
    grep -qF -- "$running" <<<"$(ps -eo args)" || return 0
    sleep 0.5
  done
  return 1
}

# run_wine SECONDS PROGRAM ARGS...: a Wine program, its output (stdout and
# stderr) printed without CRs, its exit code returned. The output goes
# through a file, never a pipe: services a program starts (the service
# manager, rpcss) outlive it and keep what it wrote to open, so a $(...)
# around wine itself would wait for them for ever.
run_wine() {
  local limit=$1 code
  shift
  timeout "$limit" wine "$@" >"$VERIFY_WINE_DIR/wine.out" 2>&1
  code=$?
  tr -d '\r' <"$VERIFY_WINE_DIR/wine.out"
  return $code
}

cleanup() {
  wineserver -k 2>/dev/null || true
  "$root/tests/servers/stop.sh" "$servers" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# The program needs nothing but Windows' own DLLs.
imports=$(i686-w64-mingw32-objdump -p "$server" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
foreign=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|ole32\.dll|oleaut32\.dll|shell32\.dll|ws2_32\.dll|bcrypt\.dll|crypt32\.dll|gdi32\.dll|iphlpapi\.dll|api-ms-win-[a-z0-9-]*\.dll' <<<"$imports" || true)
if [ -n "$imports" ] && [ -z "$foreign" ]; then
  pass "ImportsOnlyWindowsDlls ($(tr '\n' ' ' <<<"$imports"))"
else
  fail ImportsOnlyWindowsDlls "imports ${foreign:-nothing}"
fi

# A windows-subsystem program: COM starting it opens no console window.
subsystem=$(i686-w64-mingw32-objdump -p "$server" | sed -n 's/^Subsystem[[:space:]]*//p')
if grep -q "(Windows GUI)" <<<"$subsystem"; then
  pass ServerIsAWindowsSubsystemProgram
else
  fail ServerIsAWindowsSubsystemProgram "the PE header says: ${subsystem:-no subsystem}"
fi

ip link set lo up || { echo "wine-component: cannot bring up lo in the namespace" >&2; exit 1; }
"$root/tests/servers/start.sh" "$servers" >/dev/null || { echo "wine-component: test servers did not start" >&2; exit 1; }

# A fresh prefix, settled, its wineserver started in here, with one service
# manager and RpcSs running before the first row (start_prefix in env.sh).
rm -rf "$WINEPREFIX"
start_prefix || exit 1

# The settings, where the component looks for them on Windows.
settings_dir="$WINEPREFIX/drive_c/ProgramData/Verify"
mkdir -p "$settings_dir"
# write_settings ["key = value"...]: the base settings, with these in place
# of the base lines of the same keys. No store: every row asks the servers
# afresh, whatever ran before it.
write_settings() {
  local line key skip
  # A new file each time: a row may have changed the old one's owner or mode.
  rm -f "$settings_dir/email-verifier.conf"
  {
    for line in "dns_servers = $net.53.53:53" "allow_loopback = yes" "connect_timeout_ms = 3000" \
                "reply_timeout_ms = 10000" "deadline_ms = 30000" "store = off"; do
      key=${line%% =*}
      skip=0
      for extra in "$@"; do [ "${extra%% =*}" = "$key" ] && skip=1; done
      [ $skip = 1 ] || echo "$line"
    done
    printf '%s\n' "$@"
  } > "$settings_dir/email-verifier.conf"
}
write_settings

# Registration by hand, as an administrator would.
out=$(run_wine 120 "$server" /RegServer); code=$?
missing=""
for key in "${keys[@]}"; do timeout 60 wine reg query "$key" >/dev/null 2>&1 || missing+=" $key"; done
server_value=$(run_wine 60 reg query "HKCR\\CLSID\\$clsid\\LocalServer32" /ve)
if [ $code = 0 ] && [ -z "$missing" ] && grep -qF "verifier_server.exe" <<<"$server_value"; then
  pass RegServerWritesClassProgIdAndTypeLibrary
else
  fail RegServerWritesClassProgIdAndTypeLibrary "exit $code, output: $out; missing:$missing"
fi

# One check through the unchanged client: name|address|settings|result|comment has|log has
rows=(
  "Valid|alice@two-mx.test||Valid|accepted|C: RCPT TO:<alice@two-mx.test>"
  "UnknownMailbox|zed@two-mx.test||Invalid|does not exist|550 5.1.1"
  "CatchAll|anyone@catchall.test||Risky|catch-all|C: RCPT TO:<anyone@catchall.test>"
  "NullMx|alice@nullmx.test||Invalid|null MX|nullmx.test. 300 MX 0 ."
  "Deadline|alice@stall.test|deadline_ms = 4000|Unknown|ran out of time|C: RCPT TO:<alice@stall.test>"
  "StartTls|alice@tls.test||Valid|accepted|TLS: TLSv1.3"
  "NonAscii|josé@two-mx.test||Valid|accepted|C: MAIL FROM:<> SMTPUTF8"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name address extra result comment_has log_has <<<"$row"
  if [ -n "$extra" ]; then write_settings "$extra"; else write_settings; fi
  out=$(run_wine 120 "$client" "$address"); code=$?
  gone=yes
  server_gone || gone=no
  got=$(sed -n 's/^Result  : //p' <<<"$out")
  comment=$(sed -n 's/^Comment : //p' <<<"$out")
  if [ $code = 0 ] && [ "$got" = "$result" ] && grep -qF -- "$comment_has" <<<"$comment" &&
     grep -qF -- "$log_has" <<<"$out" && [ $gone = yes ]; then
    pass "$name"
  else
    fail "$name" "exit $code, server gone: $gone, wanted $result / \"$comment_has\" / \"$log_has\"; got:
$out"
  fi
done
write_settings

# The shared settings file is read by every user's checks, so one that
# another user owns or may change is not taken: every check ends as Unknown
# saying why. Wine shows a file other Unix users may write as one Everyone
# may change, and one a Unix user it does not know owns as ANONYMOUS LOGON's.
# name|change to the file|what the comment says
refusals=(
  "SharedSettingsEveryoneMayChange|chmod 666|may be changed by Everyone, not only by administrators"
  "SharedSettingsOfAnotherUser|chown nobody|belongs to NT AUTHORITY\\ANONYMOUS LOGON, not to an administrator"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name change comment_has <<<"$row"
  write_settings
  $change "$settings_dir/email-verifier.conf"
  out=$(run_wine 120 "$client" alice@two-mx.test); code=$?
  gone=yes
  server_gone || gone=no
  if [ $code = 0 ] && grep -qx "Result  : Unknown" <<<"$out" &&
     grep -qF -- "Comment : The component's settings are unusable: the settings file C:\ProgramData\Verify\email-verifier.conf $comment_has" <<<"$out" &&
     ! grep -q "RCPT TO" <<<"$out" && [ $gone = yes ]; then
    pass "$name"
  else
    fail "$name" "exit $code, server gone: $gone; got:
$out"
  fi
done
write_settings

# The address went through the wide command line, the BSTR and the log
# intact: OEM 437 shows é as byte 0x82.
out=$(run_wine 120 "$client" "josé@two-mx.test")
server_gone || true
if grep -q $'^Email   : jos\x82@two-mx.test$' <<<"$out"; then
  pass NonAsciiAddressShownAsTyped
else
  fail NonAsciiAddressShownAsTyped "got: $out"
fi

# A script uses the object by its ProgID, through IDispatch.
vbs="$VERIFY_WINE_DIR/check.vbs"
cat > "$vbs" <<'VBS'
Set verifier = CreateObject("Verify.EmailVerifier")
verifier.Email = WScript.Arguments(0)
' Wine's WScript.Sleep is a stub that fails the script: poll without it
' (each poll is a call to the server, so this loop is not a tight spin).
polls = 0
Do While verifier.Status <> 3 And polls < 100000
  polls = polls + 1
Loop
WScript.Echo "Result: " & verifier.ResultString
WScript.Echo "Code: " & verifier.ResultCode
WScript.Echo "Comment: " & verifier.Comment
VBS
out=$(run_wine 120 cscript //nologo "$(winpath "$vbs")" "zed@two-mx.test"); code=$?
server_gone || true
if [ $code = 0 ] && grep -qx "Result: Invalid" <<<"$out" && grep -q "^Comment: .*does not exist" <<<"$out"; then
  pass ScriptByProgId
else
  fail ScriptByProgId "exit $code: $out"
fi

# A failing property gives a script its reason: the server sets an error
# object, which reaches VBScript's Err and JScript's exception through
# IDispatch.
vbs="$VERIFY_WINE_DIR/errors.vbs"
cat > "$vbs" <<'VBS'
Set verifier = CreateObject("Verify.EmailVerifier")
On Error Resume Next
result = verifier.ResultString
WScript.Echo "pending " & Hex(Err.Number) & " " & Err.Description
Err.Clear
verifier.Timeout = 0
WScript.Echo "timeout " & Hex(Err.Number) & " " & Err.Description
Err.Clear
verifier.Email = "no-at-sign"
WScript.Echo "first " & Hex(Err.Number) & " [" & Err.Description & "]"
verifier.Email = "again@two-mx.test"
WScript.Echo "again " & Hex(Err.Number) & " " & Err.Description
Err.Clear
verifier.Timeout = 5
WScript.Echo "late timeout " & Hex(Err.Number) & " " & Err.Description
VBS
js="$VERIFY_WINE_DIR/errors.js"
cat > "$js" <<'JS'
var verifier = new ActiveXObject("Verify.EmailVerifier");
try { var result = verifier.Comment; WScript.Echo("no error"); }
catch (e) { WScript.Echo("pending " + e.description); }
JS
out=$(run_wine 120 cscript //nologo "$(winpath "$vbs")"); code=$?
out+=$'\n'$(run_wine 120 cscript //nologo "$(winpath "$js")")
server_gone || true
expected='pending 8000000A The check is not complete: read Status until it is 3 (complete).
timeout 80070057 The timeout must be from 1 to 3600 seconds.
first 0 []
again 8000FFFF The address was already submitted: one verifier object checks one address.
late timeout 8000FFFF The timeout cannot change once the address was submitted.
pending The check is not complete: read Status until it is 3 (complete).'
if [ $code = 0 ] && [ "$out" = "$expected" ]; then
  pass ScriptReadsWhyAPropertyFailed
else
  fail ScriptReadsWhyAPropertyFailed "exit $code; got:
$out"
fi

# IEmailVerifier2: mailverify2.exe and the script samples.
. "$here/component_rows_interface2.sh"
# IEmailVerifierBatch: a list by script.
. "$here/component_rows_batch.sh"

# Twenty clients at once, a few times over: each gets a server of its own.
# A quick check (the syntax refuses it), so the activations overlap. Wine
# gives an activation a fixed 30 polls of rpcss, a second apart, for some
# server to register the class; under load they can run out, and the
# client gets 80004002 with no word from Wine's COM but its "no class
# object" error. A server that ended before registering makes Wine say
# "failed to start" instead: that, or any other failure, is the server's.
burst="$VERIFY_WINE_DIR/burst"
rm -rf "$burst"
mkdir -p "$burst"
for round in 1 2 3; do
  for ((i = 0; i < 20; i++)); do
    (start=$(date +%s.%N)
     WINEDEBUG=warn+ole timeout 300 wine "$client" "no-at-sign" >"$burst/$round-$i.out" 2>&1
     echo "$? $start $(date +%s.%N)" >"$burst/$round-$i.status") &
  done
  wait
  server_gone 120 || true
done
checked=0
gave_up=""
other=""
for status in "$burst"/*.status; do
  read -r code start end <"$status"
  out_file=${status%.status}.out
  took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", e - s }')
  # Under this load Wine sometimes kills a client as it exits, after its
  # report: the activation and the check were done.
  if grep -q "^Result  : Invalid" "$out_file"; then
    checked=$((checked + 1))
  elif grep -q "can't create object (80004002)" "$out_file" && grep -q "no class object" "$out_file" &&
       ! grep -q "Server for .* failed to start" "$out_file"; then
    gave_up+=" ${took}s"
  else
    other+="
  $(basename "$out_file") (exit $code after ${took}s): $(tr -d '\r' <"$out_file" | grep -E 'ERROR|:ole:' | tail -n3 | tr '\n' ' ')"
  fi
done
echo "wine-component: 60 activations, 20 at once: $checked checked; Wine's polls ran out for:${gave_up:- none}"
if [ -z "$other" ] && [ $checked -gt 0 ]; then
  pass TwentyActivationsAtOnce
else
  fail TwentyActivationsAtOnce "$checked checked; failed otherwise:$other"
fi

# Run by hand without a switch, it says what it is and exits 2.
out=$(run_wine 60 "$server"); code=$?
if [ $code = 2 ] && grep -q "/RegServer" <<<"$out"; then
  pass UsageWhenRunByHand
else
  fail UsageWhenRunByHand "exit $code: $out"
fi

# Without a console of its own it still gives its exit code to whoever
# waits for it: cmd's start /wait, a script.
wait_cmd="$VERIFY_WINE_DIR/wait.cmd"
printf '@start "" /wait "%s" /NoSuchSwitch\r\n@echo exit %%errorlevel%%\r\n' "$(winpath "$server")" >"$wait_cmd"
out=$(run_wine 60 cmd /c "$(winpath "$wait_cmd")")
if grep -qx "exit 2" <<<"$out"; then
  pass ExitCodeThroughStartWait
else
  fail ExitCodeThroughStartWait "got: $out"
fi

out=$(run_wine 120 "$server" /UnregServer); code=$?
left=""
for key in "${keys[@]}"; do timeout 60 wine reg query "$key" >/dev/null 2>&1 && left+=" $key"; done
if [ $code = 0 ] && [ -z "$left" ]; then
  pass UnregServerLeavesNothingBehind
else
  fail UnregServerLeavesNothingBehind "exit $code, output: $out; left:$left"
fi
out=$(run_wine 120 "$client" alice@two-mx.test)
if grep -q "80040154" <<<"$out"; then
  pass ClientAfterUnregisterGetsClassNotRegistered
else
  fail ClientAfterUnregisterGetsClassNotRegistered "got: $out"
fi

# Moved after registering, the program still removes its registration
# whole: by identifiers, not by loading the library from the path it was
# registered from. Until then a client gets Wine's code for a registered
# server that cannot be started.
placed="$VERIFY_WINE_DIR/placed"
moved="$VERIFY_WINE_DIR/moved"
rm -rf "$placed" "$moved"
mkdir -p "$placed" "$moved"
cp "$server" "$placed/verifier_server.exe"
out=$(run_wine 120 "$placed/verifier_server.exe" /RegServer); code=$?
mv "$placed/verifier_server.exe" "$moved/verifier_server.exe"
client_out=$(run_wine 120 "$client" alice@two-mx.test)
out+=$(run_wine 120 "$moved/verifier_server.exe" /UnregServer); code2=$?
left=""
for key in "${keys[@]}"; do timeout 60 wine reg query "$key" >/dev/null 2>&1 && left+=" $key"; done
if [ $code = 0 ] && [ $code2 = 0 ] && [ -z "$left" ]; then
  pass UnregServerAfterAMoveLeavesNothingBehind
else
  fail UnregServerAfterAMoveLeavesNothingBehind "exits $code/$code2, output: $out; left:$left"
fi
if grep -q "80040152" <<<"$client_out"; then
  pass ClientOfAMovedServerGetsItsCode
else
  fail ClientOfAMovedServerGetsItsCode "got: $client_out"
fi

. "$here/component_rows_store.sh"
. "$here/component_rows_user.sh"
. "$here/component_rows_installer.sh"

echo "wine-component: $passed passed, $failed failed"
[ "$failed" = 0 ]
