#!/bin/bash
# Starts the loopback servers of the probe and store tests: Knot DNS, Exim,
# the scripted peers, the SOCKS5 proxies and Redis, all inside one block of
# loopback addresses 127.N.0.0/16.
#
# usage: start.sh STATE_DIR
# Writes STATE_DIR/net (the block, "127.N"), STATE_DIR/pids ("name pid
# start-time" lines, used by stop.sh) and the servers' configs and logs.
# The block comes from $VERIFY_PROBE_NET, or from a hash of STATE_DIR so
# that two build directories can run their fixtures at the same time.
#
#   127.N.53.53:53  Knot, authoritative for test., example.com. and 127.in-addr.arpa. (zones/)
#   127.N.53.54:53  a UDP socket that never answers (peers.py)
#   127.N.25.1:25, 127.N.25.2:25   Exim (exim.conf.in, users)
#   127.N.25.10-19, .22-.35 :25    scripted SMTP peers (peers.py); .26-.35
#                                  count their waits into STATE_DIR/waits-ADDRESS
#   127.N.25.36:25                 the counting peer of crowd.test (peers.py,
#                                  Crowd): STATE_DIR/crowd-EHLONAME
#   127.N.25.3:25  Exim offering STARTTLS (certificate made here, in STATE_DIR/tls)
#   127.N.25.4:25  Exim taking at most 3 recipients per transaction (recipients_max)
#   127.N.25.20, .21, 127.N.26.x   nothing listens: connections are refused
#   127.N.25.77:25                 nothing here; host_check_test's silent listener
#   127.N.10.80:1080               microsocks, no login; connects out from 127.N.10.81
#   127.N.10.82:1080               microsocks, login relay / s3cret-pw; out from 127.N.10.83
#   127.N.10.84:1080               a "proxy" that takes connections and says nothing (peers.py)
#   127.N.63.79:6379               redis-server, no password, nothing written to disk
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 STATE_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)

if [ -f "$dir/pids" ]; then
  "$here/stop.sh" "$dir"
fi

if [ -n "${VERIFY_PROBE_NET:-}" ]; then
  net=$VERIFY_PROBE_NET
else
  sum=$(printf '%s' "$dir" | cksum | cut -d' ' -f1)
  net="127.$((64 + sum % 128))"
fi

for tool in /usr/sbin/knotd /usr/sbin/exim4 /usr/bin/python3 /usr/bin/openssl /usr/bin/microsocks \
  /usr/bin/redis-server; do
  if [ ! -x "$tool" ]; then
    echo "start.sh: $tool is missing (packages: knot exim4-daemon-light python3-aiosmtpd openssl microsocks" \
      "redis-server)" >&2
    exit 1
  fi
done

rm -rf "$dir/zones" "$dir/knotdb" "$dir/exim" "$dir/exim-log" "$dir/peers.ready" "$dir"/*.log "$dir"/waits-* "$dir"/crowd-* "$dir/tls"
mkdir -p "$dir/zones" "$dir/knotdb" "$dir/tls"
# A self-signed certificate for the STARTTLS servers, made fresh each start.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=mx.example.test \
  -keyout "$dir/tls/key.pem" -out "$dir/tls/cert.pem" 2> "$dir/openssl.log"
# Exim drops to its own user, which must reach its users file and spool: a
# build directory under a private home would not do, so Exim gets its own
# directory in /tmp (removed by stop.sh).
exim_dir=$(mktemp -d /tmp/verify-probe-exim.XXXXXX)
echo "$exim_dir" > "$dir/exim-dir"
mkdir -p "$exim_dir/spool" "$exim_dir/log"
chmod 755 "$exim_dir"
chown -R Debian-exim:Debian-exim "$exim_dir/spool" "$exim_dir/log"
fill() { sed -e "s|@NET@|$net|g" -e "s|@DIR@|$dir|g" -e "s|@EXIM_DIR@|$exim_dir|g" "$1" > "$2"; }
fill "$here/zones/test.zone.in" "$dir/zones/test.zone"
# Hostile shapes too long to write out: an MX answer too big for UDP whose
# 40 hosts share one refused address, then a working host; 200 MX hosts
# that do not exist; one host with 40 refused addresses.
{
  for i in $(seq 10 49); do
    echo "big-mx MX $i m$i.big-mx.test."
    echo "m$i.big-mx A $net.25.20"
  done
  echo "big-mx MX 90 mail1.two-mx.test."
  for i in $(seq 1 200); do echo "wide-mx MX 10 h$i.nowhere.test."; done
  echo "many-a MX 10 host.many-a.test."
  for i in $(seq 1 40); do echo "host.many-a A $net.26.$i"; done
} >> "$dir/zones/test.zone"
fill "$here/zones/broken.test.zone.in" "$dir/zones/broken.test.zone"
fill "$here/zones/mailinator.com.zone.in" "$dir/zones/mailinator.com.zone"
fill "$here/zones/example.com.zone.in" "$dir/zones/example.com.zone"
fill "$here/zones/con.zone.in" "$dir/zones/con.zone"
fill "$here/zones/127.in-addr.arpa.zone.in" "$dir/zones/127.in-addr.arpa.zone"
fill "$here/knot.conf.in" "$dir/knot.conf"
fill "$here/exim.conf.in" "$exim_dir/exim.conf"
# The same server with recipients_max, a main option Exim 4.96 does not
# expand: a daemon of its own.
sed -e 's/^primary_hostname = .*/&\nrecipients_max = 3/' "$exim_dir/exim.conf" > "$exim_dir/exim-few.conf"
cp "$here/users" "$exim_dir/users"
cp -r "$dir/tls" "$exim_dir/tls"
chmod 644 "$exim_dir/exim.conf" "$exim_dir/exim-few.conf" "$exim_dir/users" "$exim_dir/tls/cert.pem" "$exim_dir/tls/key.pem"
echo "$net" > "$dir/net"
: > "$dir/pids"

start_time() { sed -e 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f20; }
# A server that died at once has no start time; the loop below reports it.
record() { echo "$1 $2 $(start_time "$2" 2>/dev/null || echo 0)" >> "$dir/pids"; }

/usr/sbin/knotd -c "$dir/knot.conf" < /dev/null > "$dir/knotd.log" 2>&1 &
record knotd $!
/usr/sbin/exim4 -bdf -C "$exim_dir/exim.conf" -oX "<; $net.25.1.25 ; $net.25.2.25 ; $net.25.3.25" \
  < /dev/null > "$dir/exim.log" 2>&1 &
record exim $!
/usr/sbin/exim4 -bdf -C "$exim_dir/exim-few.conf" -oX "<; $net.25.4.25" < /dev/null > "$dir/exim-few.log" 2>&1 &
record exim-few $!
/usr/bin/python3 "$here/peers.py" "$net" "$dir/peers.ready" < /dev/null > "$dir/peers.log" 2>&1 &
record peers $!
# SOCKS5 proxies; -b makes the mail server see the proxy's own address.
/usr/bin/microsocks -i "$net.10.80" -p 1080 -b "$net.10.81" < /dev/null > "$dir/socks.log" 2>&1 &
record socks $!
/usr/bin/microsocks -i "$net.10.82" -p 1080 -b "$net.10.83" -u relay -P s3cret-pw \
  < /dev/null > "$dir/socks-login.log" 2>&1 &
record socks-login $!
/usr/bin/redis-server --port 6379 --bind "$net.63.79" --save '' --appendonly no --daemonize no --dir "$dir" \
  < /dev/null > "$dir/redis.log" 2>&1 &
record redis $!

alive() { [ -d "/proc/$1" ] && [ "$(sed -e 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]; }
# Ready when each Exim listener greets, Knot takes a TCP connection and the
# peers have bound every address.
ready() {
  local host line
  for host in "$net.25.1" "$net.25.2" "$net.25.3" "$net.25.4"; do
    line=$(timeout 1 bash -c "exec 3<>/dev/tcp/$host/25 && head -c 3 <&3" 2>/dev/null) || return 1
    [ "$line" = 220 ] || return 1
  done
  timeout 1 bash -c "exec 3<>/dev/tcp/$net.53.53/53" 2>/dev/null || return 1
  for host in "$net.10.80" "$net.10.82"; do
    timeout 1 bash -c "exec 3<>/dev/tcp/$host/1080" 2>/dev/null || return 1
  done
  line=$(timeout 1 bash -c "exec 3<>/dev/tcp/$net.63.79/6379 && printf 'PING\r\n' >&3 && head -c 5 <&3" \
    2>/dev/null) || return 1
  [ "$line" = +PONG ] || return 1
  [ -f "$dir/peers.ready" ]
}
for _ in $(seq 100); do
  if ready; then
    echo "probe test servers ready on $net.0.0/16 (state in $dir)"
    exit 0
  fi
  while read -r name pid _; do
    if ! alive "$pid"; then
      echo "start.sh: $name exited during start-up; the servers' logs end with:" >&2
      tail -n 5 "$dir"/*.log >&2 || true
      "$here/stop.sh" "$dir"
      exit 1
    fi
  done < "$dir/pids"
  sleep 0.1
done
echo "start.sh: servers not ready after 10 s; see the logs in $dir" >&2
"$here/stop.sh" "$dir"
exit 1
