#!/usr/bin/env bash
# The DOS diskette image read back with mtools: 1.44 MB, the two programs as
# built and READ.ME with DOS line ends, and nothing else.
# Usage: dos-diskette-test.sh IMAGE DOS-BUILD-FOLDER README-TEXT
set -euo pipefail
image=$1 dos=$2 readme=$3
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

size=$(stat -c %s "$image")
[ "$size" -eq 1474560 ] || fail "the image is $size bytes, not a 1.44 MB diskette"
files=$(mdir -i "$image" -b :: | sed 's|^::/||' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "READ.ME VDREAD.COM VDWRITE.COM " ] || fail "the diskette holds: $files"
for f in VDREAD.COM VDWRITE.COM; do
    mcopy -i "$image" "::$f" "$work/$f"
    cmp "$dos/$f" "$work/$f" || fail "$f on the diskette differs from the build's"
done
mcopy -i "$image" ::READ.ME "$work/READ.ME"
cmp <(sed 's/$/\r/' "$readme") "$work/READ.ME" || fail "READ.ME differs from its text with CR LF line ends"
