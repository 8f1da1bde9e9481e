# Rows of the real component as a Windows user meets it, following the
# README: its lines at a command prompt, a settings file Notepad saved as
# "Unicode", Timeout set after Email from a script. Sourced at the end of
# component_rows.sh, inside its namespace, with its prefix, servers,
# helpers (run_wine, server_gone, write_settings, pass, fail) and counters;
# it registers the component for its own rows and unregisters it after.
run_wine 120 "$server" /RegServer >/dev/null || fail UserRowsRegister "/RegServer failed"

# The README's lines, through cmd.exe in the client's folder: cmd runs some
# names as its own commands whatever the folder holds, so each must reach
# the client.
for line in "mailverify.exe alice@two-mx.test" "mailverify alice@two-mx.test"; do
  out=$(run_wine 120 cmd /c "cd /d $(winpath "$(dirname "$client")") && $line"); code=$?
  server_gone || true
  if [ $code = 0 ] && grep -qx "Result  : Valid" <<<"$out"; then
    pass "ReadmeLineAtPrompt ($line)"
  else
    fail "ReadmeLineAtPrompt ($line)" "exit $code; got:
$out"
  fi
done

# Notepad's "Unicode": UTF-16 little endian with a byte order mark, CR LF.
write_settings "deadline_ms = 4000"
conf="$settings_dir/email-verifier.conf"
{ printf '\xff\xfe'; sed 's/$/\r/' "$conf" | iconv -f UTF-8 -t UTF-16LE; } >"$conf.new" && mv "$conf.new" "$conf"
out=$(run_wine 120 "$client" alice@stall.test); code=$?
server_gone || true
# The file's deadline (4 s) ended the check: the file was read.
if [ $code = 0 ] && grep -qx "Result  : Unknown" <<<"$out" && grep -q "^Comment : .*ran out of time" <<<"$out"; then
  pass SettingsSavedAsUtf16
else
  fail SettingsSavedAsUtf16 "exit $code; got:
$out"
fi
write_settings

# Timeout belongs before Email: after it the object refuses it.
vbs="$VERIFY_WINE_DIR/timeout.vbs"
cat > "$vbs" <<'VBS'
Set verifier = CreateObject("Verify.EmailVerifier")
verifier.Timeout = 30
verifier.Email = "alice@two-mx.test"
On Error Resume Next
verifier.Timeout = 5
WScript.Echo "After Email: " & Hex(Err.Number)
On Error GoTo 0
WScript.Echo "Timeout: " & verifier.Timeout
VBS
out=$(run_wine 120 cscript //nologo "$(winpath "$vbs")"); code=$?
server_gone || true
if [ $code = 0 ] && grep -qx "After Email: 8000FFFF" <<<"$out" && grep -qx "Timeout: 30" <<<"$out"; then
  pass TimeoutAfterEmailIsRefused
else
  fail TimeoutAfterEmailIsRefused "exit $code: $out"
fi

# The component keeps what it learns in a store in the user's folder
# (component_rows_store.sh found it): a second check of an address gives the
# first one's verdict without asking the mail server.
write_settings "store = sqlite:$store_folder\\component.sqlite3"
first=$(run_wine 120 "$client" alice@two-mx.test); first_code=$?
second=$(run_wine 120 "$client" alice@two-mx.test); second_code=$?
server_gone || true
if [ $first_code = 0 ] && [ $second_code = 0 ] && grep -q "connecting to mail1.two-mx.test" <<<"$first" &&
   grep -q "store: Valid (MailboxAccepted), learnt " <<<"$second" && ! grep -q "connecting to" <<<"$second" &&
   grep -q "^Result  : Valid" <<<"$second"; then
  pass ComponentRemembersAVerdict
else
  fail ComponentRemembersAVerdict "exits $first_code/$second_code; got:
$first
---
$second"
fi
write_settings

run_wine 120 "$server" /UnregServer >/dev/null || fail UserRowsUnregister "/UnregServer failed"
