#!/bin/bash
# Refreshes component/lists/data/confusables.txt, the characters that can
# stand in for the letters of an ASCII domain, from Unicode's confusables
# data (Unicode Technical Standard #39) as Debian's ICU source package ships
# it.
#
# usage: scripts/refresh-confusables.sh [VERSION]
#   With no argument the icu source package is taken at the version the
#   archive serves now; name one (72.1-3+deb12u1) to pin it.
#
# apt-get fetches the source package (it checks each file against the hash
# the signed Sources index gives for it); the original tarball is checked
# here once more against the SHA-256 its .dsc names. Only confusables.txt
# and the licence are read out of it; nothing is built or run. Kept: each
# code point whose skeleton (TS 39: NFD, then each character replaced by
# its prototype) is ASCII and is not the code point itself, one a line of
# twelve bytes, sorted, so the component looks one up by binary search in
# the text as it is built in. Review `git diff` before committing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
data="$here/component/lists/data"
for tool in apt-get tar sha256sum /usr/bin/python3; do
  command -v "$tool" > /dev/null || { echo "refresh-confusables.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
package=icu${1:+=$1}
apt-get source --download-only "$package" > apt.log 2>&1 || {
  cat apt.log >&2
  echo "refresh-confusables.sh: apt-get source $package failed (is a deb-src line configured?)" >&2
  exit 1
}
dsc=$(ls ./*.dsc)
version=$(sed -n 's/^Version: //p' "$dsc")
orig=$(ls ./*.orig.tar.gz)
orig=${orig#./}
want=$(awk -v f="$orig" '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && $3 == f {print $1}' "$dsc")
[ -n "$want" ] || { echo "refresh-confusables.sh: $dsc names no SHA-256 for $orig" >&2; exit 1; }
got=$(sha256sum "$orig" | cut -d' ' -f1)
[ "$got" = "$want" ] || { echo "refresh-confusables.sh: $orig has SHA-256 $got, $dsc says $want" >&2; exit 1; }

source=icu/source/data/unidata/confusables.txt
tar -xzf "$orig" "$source" icu/LICENSE

# The Unicode licence is the first part of ICU's LICENSE, up to the first
# line of dashes.
awk '/^-----/ {exit} {print}' icu/LICENSE > "$work/unicode.txt"
grep -q "UNICODE, INC. LICENSE AGREEMENT - DATA FILES AND SOFTWARE" "$work/unicode.txt" || {
  echo "refresh-confusables.sh: icu/LICENSE no longer starts with the Unicode data licence; read it before going on" >&2
  exit 1
}

/usr/bin/python3 - "$source" "$work/confusables.txt" "$version" "$orig" "$got" << 'EOF'
import datetime, re, sys, unicodedata

source, out, version, orig, sha = sys.argv[1:]
prototype, unicode_version, date = {}, None, None
with open(source, encoding="utf-8-sig") as f:
    for line in f:
        m = re.match(r"# Version: (\S+)", line)
        if m:
            unicode_version = m.group(1)
        m = re.match(r"# Date: (\d{4}-\d{2}-\d{2})", line)
        if m:
            date = m.group(1)
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [x.strip() for x in line.split(";")]
        if len(fields) < 3 or not re.fullmatch(r"[0-9A-F]{4,6}", fields[0]):
            sys.exit("refresh-confusables.sh: cannot read the line: " + line)
        prototype[chr(int(fields[0], 16))] = "".join(chr(int(x, 16)) for x in fields[1].split())
if not unicode_version or not date or len(prototype) < 1000:
    sys.exit("refresh-confusables.sh: %s does not look like Unicode's confusables.txt" % source)

kept = []
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    skeleton = unicodedata.normalize(
        "NFD", "".join(prototype.get(d, d) for d in unicodedata.normalize("NFD", c)))
    if skeleton != c and skeleton.isascii():
        if not skeleton.isprintable() or " " in skeleton:
            continue  # a skeleton holding a space or a control never equals a domain's
        if len(skeleton) > 4:
            sys.exit("refresh-confusables.sh: U+%04X has a skeleton of %d characters; a line holds 4 "
                     "(kSkeletonMax in component/lists/lookalike.cpp)" % (cp, len(skeleton)))
        kept.append("%06X %-4s\n" % (cp, skeleton))
with open(out, "w", encoding="ascii", newline="\n") as f:
    f.write("# Unicode confusables %s (%s), licence Unicode-DFS-2016 (licenses/unicode.txt)\n"
            % (unicode_version, date))
    f.write("# from Debian's icu %s source package, %s (sha256 %s), file %s\n" % (version, orig, sha, source))
    f.write("# refreshed %s by scripts/refresh-confusables.sh (NFD of Python's Unicode %s); one code point a "
            "line: six hex digits, a space, its ASCII skeleton padded with spaces to four\n"
            % (datetime.date.today().isoformat(), unicodedata.unidata_version))
    f.writelines(kept)
print("confusables.txt: %d code points with an ASCII skeleton (Unicode %s, icu %s)"
      % (len(kept), unicode_version, version))
EOF

mkdir -p "$data/licenses"
cp "$work/confusables.txt" "$data/confusables.txt"
cp "$work/unicode.txt" "$data/licenses/unicode.txt"
