# Rows of the Windows installer: msiexec /i puts the programs in
# C:\Program Files\Verify and registers the component through the
# installer's own tables; real checks then run from there by class, by
# ProgID and as a list; the same package again repairs, a rebuild of the
# same version or a newer version replaces it, an older one is refused, and
# msiexec /x leaves no file and no key. Sourced at the end of
# component_rows.sh, inside its namespace, with nothing registered, and with
# its helpers (run_wine, write_settings, pass, fail), $build, $keys and
# counters.
# The newest: a build directory keeps the packages of earlier versions.
msi_built=$(ls -t "$build"/installer/verify-*.msi | head -n1)
version=$(basename "$msi_built" .msi)
version=${version#verify-}
IFS=. read -r major minor patch <<<"$version"
installed_dir="$WINEPREFIX/drive_c/Program Files/Verify"
installed_server='C:\Program Files\Verify\verifier_server.exe'
programs=(mailverify.exe mailverify2.exe verifier_server.exe verifylist.exe)
packages="$VERIFY_WINE_DIR/packages"
rm -rf "$packages"
mkdir -p "$packages"
cp "$msi_built" "$packages/verify.msi"

# build_package NAME VERSION: the same programs packaged again by wixl, as a
# new build of VERSION (every build is a new product code).
build_package() {
  local v=$2 next
  IFS=. read -r -a parts <<<"$v"
  next="${parts[0]}.${parts[1]}.$((parts[2] + 1))"
  (cd "$build" && wixl -a x86 -o "$packages/$1.msi" -D Version="$v" -D UpgradeBelow="$next" \
     -D ServerPath=component/windows/verifier_server.exe -D ClientPath=console/mailverify.exe \
     -D Client2Path=console/mailverify2.exe -D ListToolPath=console/verifylist.exe \
     "$root/installer/verify.wxs") >"$packages/$1.log" 2>&1 || fail "BuildPackage $1" "$(cat "$packages/$1.log")"
}
build_package rebuilt "$version"
build_package newer "$major.$minor.$((patch + 1))"

# run_msiexec ACTION PACKAGE: quiet, with a verbose log beside the package;
# sets took (seconds) and returns msiexec's code.
run_msiexec() {
  local action=$1 package=$2 start code
  start=$(date +%s.%N)
  run_wine 300 msiexec "$action" "$(winpath "$packages/$package.msi")" /qn \
    /l*v "$(winpath "$packages/$package-${action#/}-$SECONDS.log")" >/dev/null
  code=$?
  took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  return $code
}

# The installed products of this package, "CODE VERSION" per line.
products() {
  run_wine 60 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
    awk '/^HKEY/ { code = $0; sub(/.*\\/, "", code) }
         /^ +DisplayName +REG_SZ +Verify e-mail address verifier$/ { ours[code] = 1 }
         /^ +DisplayVersion +REG_SZ/ { version[code] = $3 }
         END { for (c in ours) print c, version[c] }'
}

# Every key the component registers, as reg prints it, paths and all, for
# comparing what the installer wrote with what /RegServer writes. A
# trailing backslash on a folder is the same folder.
registration() {
  local key
  for key in "${keys[@]}"; do run_wine 60 reg query "$key" /s; done | sed 's/\\$//'
}

missing_keys() {
  local key
  for key in "${keys[@]}"; do timeout 60 wine reg query "$key" >/dev/null 2>&1 || printf ' %s' "$key"; done
}

# installed_servers_gone: waits up to 30 s for the installed servers to end.
installed_servers_gone() {
  local i
  for ((i = 0; i < 60; i++)); do
    grep -qF -- "$installed_server" <<<"$(ps -eo args)" || return 0
    sleep 0.5
  done
  return 1
}

# check_installed_client NAME: the installed client checks an address by
# the class, and its server ends.
check_installed_client() {
  local out code
  out=$(run_wine 120 "$installed_dir/mailverify.exe" alice@two-mx.test); code=$?
  installed_servers_gone || true
  if [ $code = 0 ] && grep -qx "Result  : Valid" <<<"$out"; then
    pass "$1"
  else
    fail "$1" "exit $code; got:
$out"
  fi
}

write_settings
msi_size=$(stat -c %s "$packages/verify.msi")
run_msiexec /i verify; code=$?
install_took=$took
files=$(cd "$installed_dir" 2>/dev/null && ls | tr '\n' ' ')
missing=$(missing_keys)
server_value=$(run_wine 60 reg query "HKCR\\CLSID\\$clsid\\LocalServer32" /ve)
if [ $code = 0 ] && [ "$files" = "${programs[*]} " ] && [ -z "$missing" ] &&
   grep -qF "\"$installed_server\"" <<<"$server_value" && [ "$(products | wc -l)" = 1 ]; then
  pass InstallPutsProgramsAndRegistration
else
  fail InstallPutsProgramsAndRegistration "exit $code; files: $files; missing keys:$missing; LocalServer32: $server_value"
fi

# A check through the installed client (by class), a script (by ProgID) and
# the installed list tool.
check_installed_client InstalledClientChecksByClass
out=$(run_wine 120 cscript //nologo "$(winpath "$VERIFY_WINE_DIR/check.vbs")" zed@two-mx.test); code=$?
installed_servers_gone || true
if [ $code = 0 ] && grep -qx "Result: Invalid" <<<"$out"; then
  pass InstalledComponentByProgId
else
  fail InstalledComponentByProgId "exit $code: $out"
fi
list="$VERIFY_WINE_DIR/list.txt"
printf 'alice@two-mx.test\r\nzed@two-mx.test\r\nno-at-sign\r\nanyone@catchall.test\r\n' >"$list"
out=$(run_wine 180 "$installed_dir/verifylist.exe" "$(winpath "$list")"); code=$?
installed_servers_gone || true
results=$(sed -n 's/.*"email":"\([^"]*\)","result":"\([A-Za-z]*\)".*/\1 \2/p' <<<"$out" | tr '\n' ',')
if [ $code = 0 ] && [ "$results" = "alice@two-mx.test Valid,zed@two-mx.test Invalid,no-at-sign Invalid,anyone@catchall.test Risky," ]; then
  pass InstalledListToolChecksAList
else
  fail InstalledListToolChecksAList "exit $code; results: $results; got:
$out"
fi

# The registration is the one /RegServer writes: the same keys and values.
by_installer=$(registration)
run_wine 120 "$installed_dir/verifier_server.exe" /RegServer >/dev/null
by_server=$(registration)
if [ -n "$by_installer" ] && [ "$by_installer" = "$by_server" ]; then
  pass InstallerWritesWhatRegServerWrites
else
  fail InstallerWritesWhatRegServerWrites "$(diff <(echo "$by_installer") <(echo "$by_server"))"
fi

# The same package again repairs a lost program and a lost key.
rm -f "$installed_dir/verifylist.exe"
run_wine 60 reg delete "HKCR\\Verify.EmailVerifier\\CurVer" /f >/dev/null
run_msiexec /i verify; code=$?
missing=$(missing_keys)
curver=$(run_wine 60 reg query "HKCR\\Verify.EmailVerifier\\CurVer" /ve)
if [ $code = 0 ] && [ -f "$installed_dir/verifylist.exe" ] && [ -z "$missing" ] &&
   grep -q "Verify.EmailVerifier.1" <<<"$curver" && [ "$(products | wc -l)" = 1 ]; then
  pass SameVersionAgainRepairs
else
  fail SameVersionAgainRepairs "exit $code; missing keys:$missing; CurVer: $curver; products: $(products)"
fi

# A rebuild of the same version, then a newer version, each replaces what
# is installed; an older one is then refused and changes nothing.
# name|package|wanted exit (0, or 1 for any failure)|the version of the one
# product left|whether it is a new product (the package's) or the one before
upgrades=(
  "RebuildOfSameVersionReplacesIt|rebuilt|0|$version|new"
  "NewerVersionUpgrades|newer|0|$major.$minor.$((patch + 1))|new"
  "OlderVersionIsRefused|verify|1|$major.$minor.$((patch + 1))|same"
)
for row in "${upgrades[@]}"; do
  IFS='|' read -r name package wanted left_version product <<<"$row"
  before=$(products)
  run_msiexec /i "$package"; code=$?
  failed_code=1
  [ $code = 0 ] && failed_code=0
  left=$(products)
  missing=$(missing_keys)
  same=new
  [ "${left%% *}" = "${before%% *}" ] && same=same
  if [ $failed_code = "$wanted" ] && [ "$(wc -l <<<"$left")" = 1 ] && [ "${left#* }" = "$left_version" ] &&
     [ $same = "$product" ] && [ -z "$missing" ] && [ -f "$installed_dir/verifier_server.exe" ]; then
    pass "$name"
  else
    fail "$name" "exit $code; products before: $before, after: $left; missing keys:$missing"
  fi
done
check_installed_client CheckAfterUpgrade

run_msiexec /x newer; code=$?
uninstall_took=$took
left=""
for key in "${keys[@]}"; do timeout 60 wine reg query "$key" >/dev/null 2>&1 && left+=" $key"; done
if [ $code = 0 ] && [ ! -e "$installed_dir" ] && [ -z "$left" ] && [ -z "$(products)" ]; then
  pass UninstallLeavesNoFileAndNoKey
else
  fail UninstallLeavesNoFileAndNoKey "exit $code; left:$left $(ls "$installed_dir" 2>/dev/null); products: $(products)"
fi
echo "wine-component: installer $(basename "$msi_built") $msi_size bytes; msiexec /i ${install_took} s, /x ${uninstall_took} s"
