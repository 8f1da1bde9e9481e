#!/bin/bash
# Builds the static 32-bit Windows prefix the verifier component links against:
# c-ares, libunistring, libidn2 and OpenSSL, from Debian 12's own source
# packages (apt checks every file against the signed Sources index), cross
# compiled with the -posix mingw-w64 drivers (the -win32 ones have no
# std::thread).
#
# The prefix is cached outside the clone, keyed by a hash of the recipe (the
# pinned versions, the build steps) and the compiler, so a second run on the
# same machine takes seconds:
#   /var/cache/verify-windows-deps/<hash>/prefix
# The path of the prefix is the last line printed on stdout.
#
# Usage: scripts/build-windows-deps.sh [--print-prefix]
#   --print-prefix  print the cached prefix path and exit 1 when it is not built
# Environment: VERIFY_WINDOWS_DEPS_CACHE (default /var/cache/verify-windows-deps),
#              VERIFY_BUILD_JOBS (default 2).
set -euo pipefail

log() { echo "windows-deps: $*" >&2; }
die() { echo "windows-deps: FAILED: $*" >&2; exit 1; }

# What Debian 12 ships; the files of OpenSSL 3.0.22-1~deb12u2 are listed in the
# index but not served, so it stays on 3.0.20-1~deb12u2.
PACKAGES=(c-ares=1.18.1-3 libunistring=1.0-2 libidn2=2.3.3-1 openssl=3.0.20-1~deb12u2)
HOST=i686-w64-mingw32
CC_POSIX=$HOST-gcc-posix
CXX_POSIX=$HOST-g++-posix
JOBS=${VERIFY_BUILD_JOBS:-2}
CACHE_ROOT=${VERIFY_WINDOWS_DEPS_CACHE:-/var/cache/verify-windows-deps}

unpack() { # source-package folder
  local dsc
  dsc=$(ls "$work/src/$1"_*.dsc | head -n1)
  [ -n "$dsc" ] || die "no .dsc for $1"
  dpkg-source --no-check -x "$dsc" "$work/$2" >/dev/null || die "dpkg-source -x $dsc"
}

timed() { # name command...
  local name=$1 start=$SECONDS
  shift
  log "building $name"
  if ! ( "$@" ) > "$work/$name.log" 2>&1; then
    tail -n 30 "$work/$name.log" >&2
    die "$name (full log: $work/$name.log)"
  fi
  log "$name built in $((SECONDS - start)) s"
}

build_cares() {
  unpack c-ares c-ares
  cd "$work/c-ares"
  # Debian's CVE-2023-31130 fix uses glibc's INADDRSZ; c-ares's own name is NS_INADDRSZ.
  sed -i 's/\bINADDRSZ\b/NS_INADDRSZ/g' src/lib/inet_net_pton.c
  cmake -S . -B build -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$CC_POSIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
  cmake --build build -j"$JOBS"
  cmake --install build
}

build_unistring() {
  unpack libunistring libunistring
  cd "$work/libunistring"
  autoreconf -fi
  ./configure --host=$HOST CC="$CC_POSIX" CXX="$CXX_POSIX" --prefix="$prefix" \
    --enable-static --disable-shared --enable-threads=windows
  make -j"$JOBS"
  make install
  # The installed header #defines uint8_t and friends, which breaks std::uint8_t
  # in C++; the compiler's own header gives the same types.
  printf '#include <stdint.h>\n' > "$prefix/include/unistring/stdint.h"
}

build_idn2() {
  unpack libidn2 libidn2
  cd "$work/libidn2"
  ./configure --host=$HOST CC="$CC_POSIX" --prefix="$prefix" --enable-static --disable-shared \
    --with-libunistring-prefix="$prefix" --disable-nls --disable-doc --disable-gtk-doc
  make -j"$JOBS"
  make install
}

build_openssl() {
  unpack openssl openssl
  cd "$work/openssl"
  # Debian's pic.patch gives the i386 assembler ELF GOT/PLT relocations, which
  # COFF cannot hold.
  patch -R -p1 < debian/patches/pic.patch
  # OPENSSLDIR is where OpenSSL would read openssl.cnf, which can load code.
  # Left to itself it is the build machine's prefix path, which on Windows
  # names a folder under the drive's root that any user may create. Given
  # here by a Windows name, which Configure (judging by Unix rules) still
  # puts under the prefix: not a usable Windows path. The component reads no
  # openssl.cnf in any case (component/probe/tls_session.cpp).
  CC=gcc-posix ./Configure mingw no-shared no-tests --cross-compile-prefix=$HOST- \
    --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL"
  make -j"$JOBS" build_libs
  make install_dev
}

finish_prefix() {
  # Only the static libraries and headers are needed.
  rm -rf "$prefix/share" "$prefix/bin" "$prefix/lib/"*.la
}

RECIPE="build_cares build_unistring build_idn2 build_openssl finish_prefix"

# The key: what is built and how (the pinned versions and the build
# functions below), and the compiler; not this script's logging or checks.
recipe_hash() {
  local compiler="none"
  command -v "$CC_POSIX" >/dev/null 2>&1 && compiler=$("$CC_POSIX" --version | head -n1)
  { printf '%s\n' "${PACKAGES[@]}" "$HOST" "$compiler"; declare -f $RECIPE; } | sha256sum | cut -c1-16
}

hash=$(recipe_hash)
if [ -f "$CACHE_ROOT/$hash/prefix/.complete" ]; then
  [ "${1:-}" = "--print-prefix" ] || log "cached: $CACHE_ROOT/$hash/prefix"
  echo "$CACHE_ROOT/$hash/prefix"
  exit 0
fi
[ "${1:-}" != "--print-prefix" ] || exit 1

[ "$(id -u)" = 0 ] || die "must run as root the first time (adds deb-src, installs build tools, writes $CACHE_ROOT)"
export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=600 -qq)

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

# deb-src entries, derived from the machine's own list so the same mirror
# serves them and no host name is typed here.
src_list=/etc/apt/sources.list.d/verify-debian-src.sources
updated=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src_list"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/verify-debian-src.list
  else
    die "no Debian source list to derive deb-src entries from"
  fi
  log "added deb-src entries derived from the machine's sources"
  "${APT[@]}" update || die "apt-get update"
  updated=1
fi

need=()
for p in autoconf automake libtool make cmake dpkg-dev patch g++-mingw-w64-i686; do
  installed "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  [ "$updated" = 1 ] || "${APT[@]}" update || die "apt-get update"
  log "installing ${need[*]}"
  "${APT[@]}" install -y --no-install-recommends "${need[@]}" >/dev/null || die "apt-get install ${need[*]}"
fi
command -v "$CC_POSIX" >/dev/null || die "$CC_POSIX not found"
# The hash may have been taken before the compiler was installed.
hash=$(recipe_hash)
prefix="$CACHE_ROOT/$hash/prefix"
work="$CACHE_ROOT/$hash/work"
mkdir -p "$CACHE_ROOT/$hash"
# One build per recipe at a time; a second caller waits and then finds it.
exec 9> "$CACHE_ROOT/$hash/lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi
# The libraries are installed where they will stay (their pkg-config files
# name that folder); .complete, written last, marks a finished prefix, so
# an interrupted build is started again from scratch.
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$prefix"
# apt fetches as its own unprivileged user when it can write the folder.
if id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi

log "fetching ${PACKAGES[*]}"
(cd "$work/src" && apt-get -qq source --download-only "${PACKAGES[@]}" >/dev/null) \
  || die "apt-get source ${PACKAGES[*]} (are these versions still in the index? apt-cache showsrc NAME)"

total=$SECONDS
timed c-ares build_cares
timed libunistring build_unistring
timed libidn2 build_idn2
timed openssl build_openssl
finish_prefix
{
  echo "recipe $hash"
  printf '%s\n' "${PACKAGES[@]}"
  "$CC_POSIX" --version | head -n1
} > "$prefix/.complete"
rm -rf "$work"
log "prefix ready in $((SECONDS - total)) s: $prefix"
echo "$prefix"
