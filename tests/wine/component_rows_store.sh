# Rows of the per-user store on Windows: where os::DefaultStorePath puts it
# (%LOCALAPPDATA%\Verify, made when missing), os::StoreFileProblem's rule
# for its folder, the file and the files SQLite keeps beside it, and the
# prefix's SQLite writing it in one process and reading it in the next
# (tests/wine/component/store_check.cpp); the machine's own sqlite3 then
# reads what the Windows build wrote. Sourced by component_rows.sh, with
# its fresh prefix and helpers (run_wine, pass, fail) and counters.
store_check="$build/tests/wine/component/store_check.exe"
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'

# The Unix name of a path on the prefix's drive C:.
unix_path() { local p=${1#C:\\}; printf '%s/drive_c/%s' "$WINEPREFIX" "${p//\\//}"; }

stored_value() { sqlite3 "$1" "SELECT value FROM kv WHERE key = 'row'" 2>&1; }

# store_round_trip NAME PATH_PATTERN TEXT: TEXT written by one process and
# read by the next where DefaultStorePath puts the store, whose Windows path
# must match PATH_PATTERN (grep -E); sets store_path and store_file (Unix).
store_round_trip() {
  local name=$1 pattern=$2 text=$3 out read_out code read_code stored
  out=$(run_wine 120 "$store_check" write "$text"); code=$?
  read_out=$(run_wine 120 "$store_check" read); read_code=$?
  store_path=$(sed -n 's/^path: //p' <<<"$out")
  store_file=$(unix_path "$store_path")
  stored=$(stored_value "$store_file")
  if [ $code = 0 ] && [ $read_code = 0 ] && grep -qE -- "$pattern" <<<"$store_path" &&
     grep -qx "problem: " <<<"$out" && grep -qxF -- "read: $text" <<<"$read_out" && [ "$stored" = "$text" ]; then
    pass "$name"
  else
    fail "$name" "exits $code/$read_code, wanted a path like $pattern and \"$text\" read back and in the file; got:
$out
$read_out
sqlite3: $stored"
  fi
}

# A fresh prefix has no Verify folder: the first write makes it.
default_text="Grüße, 山田 $$"
store_round_trip StoreAtLocalAppData '^C:\\users\\[^\\]+\\AppData\\Local\\Verify\\store\.sqlite3$' "$default_text"
default_store_path=$store_path
default_store_file=$store_file

# A local application data folder whose name is beyond any ANSI code page
# (a user named so, or a redirected folder) holds the store as well.
run_wine 60 reg add "$shell_folders" /v "Local AppData" /t REG_EXPAND_SZ /d '%USERPROFILE%\Données 山田' /f >/dev/null
store_round_trip StoreUnderNonAsciiFolder '^C:\\users\\[^\\]+\\Données 山田\\Verify\\store\.sqlite3$' "second $$"
run_wine 60 reg add "$shell_folders" /v "Local AppData" /t REG_EXPAND_SZ /d '%USERPROFILE%\AppData\Local' /f >/dev/null

# Another account that may change the store, or put files beside it, could
# feed every check of this user its verdicts: the store is not opened, and
# what it holds is left as it was. Wine shows Unix mode bits for others as
# rights of Everyone, and a Unix owner it does not know as ANONYMOUS LOGON.
store_folder=${default_store_path%\\*}
store_dir=$(dirname "$default_store_file")
# store_change NAME apply|undo: what the row named NAME does to the store.
store_change() {
  case $1:$2 in
    StoreFolderEveryoneMayChange:apply) chmod 777 "$store_dir" ;;
    StoreFolderEveryoneMayChange:undo) chmod 755 "$store_dir" ;;
    StoreFileOfAnotherUser:apply) chown nobody "$default_store_file" ;;
    StoreFileOfAnotherUser:undo) chown "$(id -u)" "$default_store_file" ;;
    StoreLogEveryoneMayChange:apply) install -m 666 /dev/null "$default_store_file-wal" ;;
    StoreLogEveryoneMayChange:undo) rm -f "$default_store_file-wal" ;;
  esac
}
# name|what the problem says
refusals=(
  "StoreFolderEveryoneMayChange|the store folder $store_folder may be changed by Everyone, not only by this user and administrators"
  "StoreFileOfAnotherUser|the store file $default_store_path belongs to NT AUTHORITY\\ANONYMOUS LOGON, not to this user or an administrator"
  "StoreLogEveryoneMayChange|the store file $default_store_path-wal may be changed by Everyone, not only by this user and administrators"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name problem <<<"$row"
  store_change "$name" apply
  out=$(run_wine 120 "$store_check" write replaced); code=$?
  store_change "$name" undo
  stored=$(stored_value "$default_store_file")
  if [ $code = 1 ] && grep -qxF -- "problem: $problem" <<<"$out" && grep -qx "error: the store is not used" <<<"$out" &&
     [ "$stored" = "$default_text" ]; then
    pass "$name"
  else
    fail "$name" "exit $code, wanted \"$problem\" and the store unchanged; got:
$out
sqlite3: $stored"
  fi
done

