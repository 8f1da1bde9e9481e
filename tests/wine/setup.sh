#!/bin/bash
# Installs what the Windows build and its Wine test run need, and makes this
# machine able to run 32-bit x86 code at all. Safe to run again: every step
# checks first and does nothing when it is already done.
#
# The kernel here refuses 32-bit user code, so 32-bit Wine runs under qemu
# user-mode emulation through binfmt_misc. Debian 12's own qemu is far too slow
# for Wine; the one from bookworm-backports is not.
set -euo pipefail

log() { echo "wine-setup: $*" >&2; }
die() { echo "wine-setup: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "must run as root (installs packages, mounts binfmt_misc)"
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then
    apt-get update -qq || die "apt-get update"
    apt_updated=1
  fi
}

# Backports source, built from the URIs of the machine's own Debian source so
# it goes through the same mirror.
backports=/etc/apt/sources.list.d/verify-bookworm-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  uris=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uris=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    uris=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  [ -n "$uris" ] || die "no Debian source found to derive a bookworm-backports source from"
  log "adding bookworm-backports from $uris"
  cat > "$backports" <<SRC
Types: deb
URIs: $uris
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_updated=0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "adding the i386 architecture"
  dpkg --add-architecture i386
  apt_updated=0
fi

need=()
# sqlite3: the component suite reads the store the Windows build wrote.
# wixl builds the installer.
for p in g++-mingw-w64-i686 mingw-w64-tools cmake libgtest-dev wine wine32:i386 sqlite3 wixl; do
  installed "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt_update
  # Wine's 32-bit half brings libc6:i386, which must be the very version of
  # the native C library: left to apt it would be the newest, and the native
  # C library and its headers would move with it, so the native builds after
  # this install would not be those of the machine as it was. Where the index
  # no longer has the native version, apt takes the newest for both.
  native_libc=$(dpkg-query -W -f='${Version}' libc6)
  if ! installed libc6:i386 && apt-cache madison libc6:i386 | awk '{ print $3 }' | grep -qxF "$native_libc"; then
    need+=("libc6:i386=$native_libc")
  fi
  log "installing ${need[*]}"
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null || die "apt-get install ${need[*]}"
fi

qemu_ok() {
  installed qemu-user || return 1
  local v
  v=$(dpkg-query -W -f='${Version}' qemu-user)
  dpkg --compare-versions "$v" ge 1:10 
}
if ! qemu_ok; then
  apt_update
  log "installing qemu-user from bookworm-backports"
  apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null \
    || die "apt-get install -t bookworm-backports qemu-user"
  qemu_ok || die "qemu-user $(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) is too old; need 10 or later"
fi
qemu=$(command -v qemu-i386) || die "qemu-i386 not found after installing qemu-user"

# binfmt_misc: not mounted at boot here, and nothing registers i386 for us.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  log "mounting binfmt_misc"
  mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount binfmt_misc"
fi
entry="$binfmt/qemu-i386"
if [ -e "$entry" ] && ! grep -qx "interpreter $qemu" "$entry"; then
  log "replacing the qemu-i386 registration (it named another interpreter)"
  echo -1 > "$entry"
fi
if [ ! -e "$entry" ]; then
  log "registering $qemu for i386 ELF"
  # The standard i386 magic and mask; F opens the interpreter now, so it keeps
  # working inside Wine's own processes and mount namespaces.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::${magic}:${mask}:${qemu}:F" > "$binfmt/register" \
    || die "cannot register qemu-i386 with binfmt_misc"
fi
grep -qx enabled "$entry" || die "the qemu-i386 binfmt entry is not enabled"

# Prove the emulated road runs at all: a 32-bit ELF (Wine's own loader).
wine32_loader=/usr/lib/wine/wine
[ -x "$wine32_loader" ] || die "$wine32_loader missing (wine32:i386 not installed?)"
out=$("$wine32_loader" --version 2>&1) || die "the 32-bit Wine loader does not run under qemu: $out"
log "ready: $out, $("$qemu" --version | head -n1)"
