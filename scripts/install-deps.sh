#!/bin/bash
# Installs the Debian packages a task needs; does nothing for packages that
# are already there, so it is cheap to run every time.
#
# usage: install-deps.sh build   what building and running the checker needs
#        install-deps.sh test    that, plus the test suites' tools and servers
set -euo pipefail

build=(g++ cmake make pkg-config libc-ares-dev libidn2-dev libunistring-dev libssl-dev)
test=(libgtest-dev clang libclang-rt-14-dev valgrind knot exim4-daemon-light python3-aiosmtpd openssl microsocks)

case "${1:-}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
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
