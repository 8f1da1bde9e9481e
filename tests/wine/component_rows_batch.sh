# Rows of the list object on Windows: a script creates it by its ProgID
# (COM starts the server with the switch the class is registered with),
# adds addresses, takes each finished check by Next and reads it by name,
# then lets go and the server ends. Sourced by component_rows.sh while the
# component is registered, with its helpers (run_wine, pass, fail,
# server_pids, new_servers_gone from component_rows_interface2.sh), $server,
# $net and counters.
batch_value=$(run_wine 60 reg query "HKCR\\CLSID\\$clsid_batch\\LocalServer32" /ve)
if grep -qF 'verifier_server.exe" /Batch' <<<"$batch_value"; then
  pass "Batch RegisteredWithItsSwitch"
else
  fail "Batch RegisteredWithItsSwitch" "LocalServer32: $batch_value"
fi

vbs="$VERIFY_WINE_DIR/batch.vbs"
cat > "$vbs" <<'VBS'
Set batch = CreateObject("Verify.EmailVerifierBatch")
batch.Jobs = 4
batch.Timeout = 20
' Wine's WScript.Arguments fails For Each after the first item (438).
For n = 0 To WScript.Arguments.Count - 1
  batch.Add WScript.Arguments(n)
Next
' Next waits in the server, so this loop does not spin; WScript.Sleep
' would end the script under Wine.
rounds = 0
Do While batch.Pending > 0 And rounds < 120
  rounds = rounds + 1
  If batch.Next(1000) >= 0 Then
    WScript.Echo batch.Index & "|" & batch.Email & "|" & batch.ResultString & "|" & batch.Reason & "|" & _
                 batch.SmtpCode & "|" & batch.MailHost & "|" & batch.FromStore
  End If
Loop
WScript.Echo "Pending: " & batch.Pending & ", completed: " & batch.Completed
Set batch = Nothing
VBS
# One address of each kind, two at one domain so they share the work.
mx1="mail1.two-mx.test [$net.25.1]"
before=$(server_pids)
out=$(run_wine 180 cscript //nologo "$(winpath "$vbs")" alice@two-mx.test zed@two-mx.test full@two-mx.test \
  'not an address' alice@nullmx.test); code=$?
gone=yes
new_servers_gone "$before" || gone=no
expected="0|alice@two-mx.test|Valid|6|250|$mx1|False
1|zed@two-mx.test|Invalid|7|550|$mx1|False
2|full@two-mx.test|Risky|9|552|$mx1|False
3|not an address|Invalid|1|0||False
4|alice@nullmx.test|Invalid|4|0||False
Pending: 0, completed: 5"
got=$(grep -v '^Pending' <<<"$out" | sort -n; grep '^Pending' <<<"$out")
if [ $code = 0 ] && [ "$got" = "$expected" ] && [ $gone = yes ]; then
  pass "Batch ScriptChecksAList"
else
  fail "Batch ScriptChecksAList" "exit $code, server gone: $gone; wanted:
$expected
got:
$out"
fi

# A property read before any check is current says why, by name.
cat > "$vbs" <<'VBS'
Set batch = CreateObject("Verify.EmailVerifierBatch")
On Error Resume Next
r = batch.ResultString
WScript.Echo Hex(Err.Number) & ": " & Err.Description
Err.Clear
batch.Jobs = 0
WScript.Echo Hex(Err.Number) & ": " & Err.Description
On Error GoTo 0
Set batch = Nothing
VBS
before=$(server_pids)
out=$(run_wine 120 cscript //nologo "$(winpath "$vbs")"); code=$?
gone=yes
new_servers_gone "$before" || gone=no
expected='8000000A: No check is current: call Next until it gives an index.
80070057: Jobs must be from 1 to 64.'
if [ $code = 0 ] && [ "$out" = "$expected" ] && [ $gone = yes ]; then
  pass "Batch FailuresSayWhy"
else
  fail "Batch FailuresSayWhy" "exit $code, server gone: $gone; got:
$out"
fi
