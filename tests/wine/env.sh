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
