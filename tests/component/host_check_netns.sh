#!/bin/bash
# Runs host_check_test inside a network namespace of its own with its own
# loopback servers (tests/servers/start.sh), so that it can change where
# connections on loopback come from: first from 127.0.0.1 (whose PTR names
# helo-good.test), then the case that needs 127.0.0.2 (which has no PTR).
#
# usage: unshare --net host_check_netns.sh TEST_BINARY STATE_DIR
set -eu
if [ $# -ne 2 ]; then
  echo "usage: unshare --net $0 TEST_BINARY STATE_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
dir=$2
# Only in a namespace of our own: the route change below would otherwise
# change the machine's own loopback.
if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
  echo "host_check_netns.sh: run it under unshare --net, not in the machine's own network namespace" >&2
  exit 2
fi
ip link set lo up
"$here/../servers/start.sh" "$dir" >/dev/null
trap '"$here/../servers/stop.sh" "$dir"' EXIT
export HOST_CHECK_SERVERS_DIR=$dir
status=0
"$binary" --gtest_filter='-*AnAddressWithoutPtrIsReported' || status=$?
ip route replace local 127.0.0.0/8 dev lo table local proto kernel scope host src 127.0.0.2
HOST_CHECK_SOURCE_WITHOUT_PTR=1 "$binary" --gtest_filter='*AnAddressWithoutPtrIsReported' || status=$?
exit "$status"
