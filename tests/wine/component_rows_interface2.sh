# Rows of IEmailVerifier2 on Windows: mailverify2.exe through the function
# table (the type-library marshaller carries slots 17-28), and the VBScript
# and JScript samples (console/scripts) by ProgID through IDispatch, each
# checking real addresses against the namespace's mail servers; then a
# script cancelling a stalled check by name. After each the server must
# have ended: the samples let go of the object before they quit. Sourced
# by component_rows.sh while the component is registered, with its helpers
# (run_wine, pass, fail), $server, $build, $root, $net and counters.
client2="$build/console/mailverify2.exe"
vbs2=$(winpath "$root/console/scripts/mailverify2.vbs")
js2=$(winpath "$root/console/scripts/mailverify2.js")

# The pids of the component's servers now running, for either class (the
# list object's is started with /Batch before -Embedding).
server_pids() {
  local list
  # The list is taken first: a grep reading ps through a pipe may see itself.
  list=$(ps -eo pid=,args=)
  grep -F -- "$(winpath "$server") " <<<"$list" | grep -F -- " -Embedding" | awk '{ print $1 }'
}

# new_servers_gone BEFORE: whether every server not among the pids BEFORE
# has ended, waiting up to 30 s. Servers of earlier rows are not this row's:
# a script that ends without letting go of its object, as the earlier rows'
# do, may leave its server waiting out its silence limit under Wine.
new_servers_gone() {
  local i pid left
  for ((i = 0; i < 60; i++)); do
    left=""
    for pid in $(server_pids); do grep -qxF "$pid" <<<"$1" || left+=" $pid"; done
    [ -z "$left" ] && return 0
    sleep 0.5
  done
  return 1
}

# The value of one "Label : value" line of a report.
report_field() { sed -n "s/^$1 *: //p" <<<"$2"; }

# name|arguments|exit|Result|Reason|SMTP code|Mail host: the fields a
# program or a person acts on. The deadline row passes a timeout of 4 s.
mx1="mail1.two-mx.test [$net.25.1]"
checks=(
  "Valid|alice@two-mx.test|0|Valid|MailboxAccepted (6)|250|$mx1"
  "UnknownMailbox|zed@two-mx.test|1|Invalid|MailboxUnknown (7)|550|$mx1"
  "MailboxFull|full@two-mx.test|2|Risky|MailboxFull (9)|552|$mx1"
  "Deadline|alice@stall.test 4|3|Unknown|DeadlineReached (18)|0|"
)
# run_sample NAME ARGS...: runs one of the three samples as run_wine runs
# it, setting out and code, and before to the servers running before it.
# Wine's script host under qemu-user now and then dies of a signal in the
# emulator itself ("qemu: uncaught target signal"), not in anything of
# ours, and may take its reference to the server with it; such a run is
# run once more, said in the log, and its orphan is not counted against
# the rerun. Our own mailverify2.exe is never run again.
run_sample() {
  local name=$1 attempt
  shift
  for attempt in 1 2; do
    before=$(server_pids)
    case $name in
      mailverify2.exe) out=$(run_wine 120 "$client2" "$@"); code=$?; return ;;
      mailverify2.vbs) out=$(run_wine 120 cscript //nologo "$vbs2" "$@"); code=$? ;;
      mailverify2.js) out=$(run_wine 120 cscript //nologo "$js2" "$@"); code=$? ;;
    esac
    grep -q '^qemu: uncaught target signal' <<<"$out" || return
    echo "wine-component: the script host died in the emulator ($name $*), run $attempt of 2" >&2
  done
}
for label in mailverify2.exe mailverify2.vbs mailverify2.js; do
  for row in "${checks[@]}"; do
    IFS='|' read -r name arguments want_exit want_result want_reason want_code want_host <<<"$row"
    read -ra words <<<"$arguments"
    run_sample "$label" "${words[@]}"
    gone=yes
    new_servers_gone "$before" || gone=no
    got="exit $code|$(report_field Result "$out")|$(report_field Reason "$out")|$(report_field 'SMTP code' "$out")|$(report_field 'Mail host' "$out")"
    if [ "$got" = "exit $want_exit|$want_result|$want_reason|$want_code|$want_host" ] && [ $gone = yes ] &&
       [ "$(grep -c '^[A-Za-z][A-Za-z ]* *: ' <<<"$out")" = 14 ]; then
      pass "Interface2 $label $name"
    else
      fail "Interface2 $label $name" "server gone: $gone; wanted exit $want_exit|$want_result|$want_reason|$want_code|$want_host, got $got:
$out"
    fi
  done
done

# A failing property stops a sample with its number and the component's
# sentence, and exit status 4.
for label in mailverify2.vbs mailverify2.js; do
  run_sample "$label" alice@two-mx.test 0
  gone=yes
  new_servers_gone "$before" || gone=no
  if [ $code = 4 ] && [ "$out" = "ERROR: Timeout failed (80070057): The timeout must be from 1 to 3600 seconds." ] &&
     [ $gone = yes ]; then
    pass "Interface2 $label ErrorExits4"
  else
    fail "Interface2 $label ErrorExits4" "exit $code, server gone: $gone: $out"
  fi
done

# Cancel by name ends a stalled check at once, as Unknown with its reason;
# a second Cancel finds nothing running. Its deadline (60 s) is far off.
vbs="$VERIFY_WINE_DIR/cancel.vbs"
cat > "$vbs" <<'VBS'
Set verifier = CreateObject("Verify.EmailVerifier")
verifier.Timeout = 60
verifier.Email = "alice@stall.test"
' Until the server has answered the banner and stalls at RCPT.
polls = 0
Do While verifier.Status <> 4 And polls < 100000
  polls = polls + 1
Loop
verifier.Cancel
WScript.Echo "Status: " & verifier.Status
WScript.Echo "Reason: " & verifier.Reason
WScript.Echo "Result: " & verifier.ResultString
verifier.Cancel
WScript.Echo "Comment: " & verifier.Comment
WScript.Echo "Elapsed under 30 s: " & (verifier.Elapsed < 30000)
' cscript under Wine keeps a reference the script does not drop itself.
Set verifier = Nothing
VBS
before=$(server_pids)
out=$(run_wine 120 cscript //nologo "$(winpath "$vbs")"); code=$?
gone=yes
new_servers_gone "$before" || gone=no
expected='Status: 3
Reason: 20
Result: Unknown
Comment: The check was cancelled by its caller.
Elapsed under 30 s: True'
if [ $code = 0 ] && [ "$out" = "$expected" ] && [ $gone = yes ]; then
  pass "Interface2 CancelByName"
else
  fail "Interface2 CancelByName" "exit $code, server gone: $gone; got:
$out"
fi
