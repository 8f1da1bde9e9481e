#!/bin/bash
# Builds the static 32-bit Windows prefix the verifier component links against:
# c-ares, libunistring, libidn2 and OpenSSL, from Debian 12's own source
# packages (apt checks every file against the signed Sources index), cross
# compiled with the -posix mingw-w64 drivers (the -win32 ones have no
# std::thread).
#
# Each library is the revision Debian 12 serves now, not a pinned one that
# the mirror may drop: the revision of the machine's own -dev package where
# the index still has it (so the native build and this one share it), else
# the newest whose files are served. The prefix is cached outside the clone,
# keyed by a hash of the revisions, the build steps and the compiler, so a
# second run on the same machine takes seconds:
#   /var/cache/verify-windows-deps/<hash>/prefix
# The path of the prefix is the last line printed on stdout.
#
# Usage: scripts/build-windows-deps.sh
# Environment: VERIFY_WINDOWS_DEPS_CACHE (default /var/cache/verify-windows-deps),
#              VERIFY_BUILD_JOBS (default 2).
set -euo pipefail

log() { echo "windows-deps: $*" >&2; }
die() { echo "windows-deps: FAILED: $*" >&2; exit 1; }

# Source packages, each with the native -dev package built from it.
SOURCES=(c-ares:libc-ares-dev libunistring:libunistring-dev libidn2:libidn2-dev openssl:libssl-dev)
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
  grep -qw INADDRSZ src/lib/inet_net_pton.c ||
    fix_gone "c-ares" "src/lib/inet_net_pton.c no longer uses glibc's INADDRSZ"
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
  grep -qE '^# *define +uint8_t' "$prefix/include/unistring/stdint.h" 2>/dev/null ||
    fix_gone "libunistring" "include/unistring/stdint.h no longer defines uint8_t"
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
  patch -R -p1 --dry-run < debian/patches/pic.patch >/dev/null 2>&1 ||
    fix_gone "openssl" "debian/patches/pic.patch no longer reverses"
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

# The key: what is built and how (the revisions and the build functions
# below), and the compiler; not this script's logging or checks.
recipe_hash() {
  local compiler
  compiler=$("$CC_POSIX" --version | head -n1)
  { printf '%s\n' "${PACKAGES[@]}" "$HOST" "$compiler"; declare -f $RECIPE; } | sha256sum | cut -c1-16
}

# A fix for a Debian revision that a newer one no longer needs, or no longer
# takes: stop and say so, rather than build something else than was tested.
fix_gone() { # library what
  die "$1: a build fix no longer applies ($2); see whether the new revision still needs it"
}

[ "$(id -u)" = 0 ] || die "must run as root (reads and may extend the apt sources, installs build tools, writes $CACHE_ROOT)"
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

# The revisions the index lists for a source package, newest first.
listed() { # source-package
  local v i vs=() sorted=()
  mapfile -t vs < <(apt-cache showsrc "$1" 2>/dev/null |
    awk -v p="$1" '/^Package: / { n = $2 } /^Version: / && n == p { print $2 }' | sort -u)
  for v in "${vs[@]}"; do
    for ((i = 0; i < ${#sorted[@]}; i++)); do dpkg --compare-versions "$v" gt "${sorted[i]}" && break; done
    sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
  done
  printf '%s\n' "${sorted[@]}"
}
# Whether the mirror serves a revision: its .dsc, the smallest of its files.
served() { # source-package version
  local uri
  uri=$(apt-get source --print-uris -qq "$1=$2" 2>/dev/null | awk -F"'" '/\.dsc'"'"'/ { print $2; exit }')
  [ -n "$uri" ] && /usr/lib/apt/apt-helper download-file "$uri" "$probe/$1.dsc" >/dev/null 2>&1
}
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
PACKAGES=()
for entry in "${SOURCES[@]}"; do
  source=${entry%%:*} dev=${entry#*:}
  mapfile -t versions < <(listed "$source")
  [ ${#versions[@]} -gt 0 ] || die "the index lists no source of $source (apt-cache showsrc $source)"
  native=$(dpkg-query -W -f='${Status} ${source:Version}\n' "$dev" 2>/dev/null |
    awk '/^install ok installed / { print $4 }')
  chosen="" why=""
  if [ -z "$native" ]; then
    why="the newest served; $dev is not installed"
  elif ! printf '%s\n' "${versions[@]}" | grep -qxF "$native"; then
    why="the newest served; the native $dev is $native, which the index no longer lists"
  elif served "$source" "$native"; then
    chosen=$native why="as the native $dev"
  else
    why="the newest served; the native $dev is $native, whose source is not served"
  fi
  if [ -z "$chosen" ]; then
    for v in "${versions[@]}"; do
      if served "$source" "$v"; then chosen=$v; break; fi
      log "$source $v is listed but its files are not served"
    done
  fi
  [ -n "$chosen" ] || die "no revision of $source is served (listed: ${versions[*]})"
  log "$source $chosen ($why)"
  PACKAGES+=("$source=$chosen")
done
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
  || die "apt-get source ${PACKAGES[*]}"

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
