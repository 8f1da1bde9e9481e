#!/bin/bash
# Stops the servers that start.sh recorded in STATE_DIR/pids. A pid is
# signalled only while it still belongs to the process that was started
# (same start time); a zombie counts as stopped.
#
# usage: stop.sh STATE_DIR
set -u

if [ $# -ne 1 ]; then
  echo "usage: $0 STATE_DIR" >&2
  exit 2
fi
pids="$1/pids"
# Exim's directory in /tmp goes once its daemon has gone.
cleanup() {
  local exim_dir
  exim_dir=$(cat "$1/exim-dir" 2>/dev/null) || exim_dir=
  case "$exim_dir" in
    /tmp/verify-probe-exim.*)
      rm -rf "$1/exim-log"
      cp -r "$exim_dir/log" "$1/exim-log" 2>/dev/null
      rm -rf "$exim_dir"
      ;;
  esac
  rm -f "$pids" "$1/net" "$1/exim-dir"
}
if [ ! -f "$pids" ]; then
  cleanup "$1"
  exit 0
fi

# Prints the state letter of pid if it is still the process started at
# start-time, nothing otherwise.
ours() {
  local stat
  stat=$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 0
  set -- "$2" $stat
  [ "${21}" = "$1" ] && echo "$2"
}
running() { local s; s=$(ours "$1" "$2"); [ -n "$s" ] && [ "$s" != Z ]; }

signal_all() {
  local name pid start left=0
  while read -r name pid start; do
    if running "$pid" "$start"; then
      [ "$1" = 0 ] || kill "-$1" "$pid" 2>/dev/null
      left=1
    fi
  done < "$pids"
  return $((1 - left))
}

signal_all TERM || { cleanup "$1"; exit 0; }
for _ in $(seq 50); do
  sleep 0.1
  signal_all 0 || { cleanup "$1"; exit 0; }
done
signal_all KILL
sleep 0.2
cleanup "$1"
