#!/bin/bash
# Installs the Debian packages a task needs; does nothing for packages that
# are already there, so it is cheap to run every time.
#
# usage: install-deps.sh build    what building and running the checker needs
#        install-deps.sh suites   that, plus what the plain test suites need
#                                 (GoogleTest and the loopback servers)
#        install-deps.sh test     that, plus the other test tools (clang for
#                                 the fuzzers, valgrind)
set -euo pipefail

build=(g++ cmake make pkg-config libc-ares-dev libidn2-dev libunistring-dev libssl-dev libsqlite3-dev libhiredis-dev)
# iproute2: the host check's suite sets up its own network namespace.
suites=(libgtest-dev knot exim4-daemon-light python3-aiosmtpd openssl microsocks redis-server iproute2)
# clang and its sanitizer runtimes are one release: the fuzzers need both.
tools=(clang-14 libclang-rt-14-dev valgrind)

case "${1:-}" in
  build) wanted=("${build[@]}") ;;
  suites) wanted=("${build[@]}" "${suites[@]}") ;;
  test) wanted=("${build[@]}" "${suites[@]}" "${tools[@]}") ;;
  *) echo "usage: $0 build|suites|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: these packages are missing; install them as root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
