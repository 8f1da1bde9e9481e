# Sourced by the Wine scripts: one prefix, quiet, headless, and a fixed locale.
# Wine takes the Windows locale from the Unix one: C.UTF-8 (always there)
# gives en-US, ANSI code page 1252 and OEM code page 437, so the console bytes
# the tests compare do not depend on the machine. The Unix side must be a
# real UTF-8 locale: under one glibc lacks, Wine reads the command line as
# ASCII and strips the high bit of every byte.
: "${VERIFY_WINE_DIR:=/tmp/verify-wine}"
export VERIFY_WINE_DIR
export WINEPREFIX="${WINEPREFIX:-$VERIFY_WINE_DIR/prefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# The Windows name of a Unix path, through the Z: drive every prefix has.
winpath() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

# The Unix pids of the processes of $WINEPREFIX whose command line holds TEXT.
prefix_pids() {
  local dir
  for dir in /proc/[0-9]*; do
    grep -qaF -- "$1" "$dir/cmdline" 2>/dev/null || continue
    tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${dir#/proc/}"
  done
  return 0
}

# The state sc.exe reports for service NAME (RUNNING, STOPPED, ...), or the
# reason it could not tell. Its output goes through a file: the first program
# of a session starts the services, which would hold a pipe open.
service_state() {
  local out="$VERIFY_WINE_DIR/sc.out"
  WINEDEBUG=-all,err+sc timeout 120 wine sc query "$1" >"$out" 2>&1 || true
  tr -d '\r' <"$out" | sed -n 's/^ *STATE *: *[0-9a-f]* *\([A-Z_]*\).*/\1/p;/err:/p' | head -n1
}

# start_prefix: readies $WINEPREFIX and leaves its wineserver running (-p)
# until `wineserver -k`. A new prefix is made by wineboot and left to settle
# (wineserver -w waits until every process it started has ended) before that
# server starts. The session's first program then starts one service manager,
# and RpcSs, the service every COM activation goes through, is started here
# and waited for (up to 300 s), so that no activation in the rows starts it.
# Fails with one line on standard error.
#
# The order matters. Every program that starts a session first runs
# `wineboot --init`, and `wineboot -i` then does the same itself, so a
# session in which it ran has two service managers: that session must end
# (wineserver -w) before the one the rows use starts. With two managers a
# service reports that it runs to whichever manager answers its call:
# when RpcSs is down and a COM call asks the other manager to start it, the
# one that started it never hears, ends it after its 10 s, and the call asks
# again. An activation makes 30 such rounds before it gives up: minutes.
start_prefix() {
  local deadline state managers
  mkdir -p "$VERIFY_WINE_DIR" "$WINEPREFIX"
  # One left by an earlier run goes first: started without -p, it would go
  # away under us.
  wineserver -k 2>/dev/null || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot failed for $WINEPREFIX" >&2; return 1; }
  fi
  timeout 300 wineserver -w || { echo "wine: $WINEPREFIX did not settle within 300 s" >&2; return 1; }
  # Its output goes nowhere: a daemon holding the caller's pipe would keep
  # whoever reads it waiting.
  wineserver -p >/dev/null 2>&1 || { echo "wine: cannot start the wineserver for $WINEPREFIX" >&2; return 1; }
  deadline=$((SECONDS + 300))
  # Its answer is read from the state below ("already running" is fine).
  WINEDEBUG=-all timeout 120 wine sc start RpcSs >/dev/null 2>&1 || true
  until state=$(service_state RpcSs); [ "$state" = RUNNING ]; do
    if [ $SECONDS -ge $deadline ]; then
      echo "wine: RpcSs in $WINEPREFIX is not running after 300 s (${state:-no answer})" >&2
      return 1
    fi
    # A start that timed out under load leaves it stopped: ask again.
    if [ "$state" = STOPPED ]; then WINEDEBUG=-all timeout 120 wine sc start RpcSs >/dev/null 2>&1 || true; fi
    sleep 1
  done
  managers=$(prefix_pids 'system32\services.exe' | wc -l)
  if [ "$managers" != 1 ]; then
    echo "wine: $managers service managers in $WINEPREFIX, where one was started; activations there may hang" >&2
    return 1
  fi
}
