#!/usr/bin/env bash
# The demo (`make demo`): a sample diskette read into a virtual disk, written
# back onto a new diskette image, the copy read again and compared, and the
# first virtual disk shown and drawn.
# Usage: demo/run.sh [RELEASE-BUILD-FOLDER]; the files stay in FOLDER/demo.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work="$build/demo"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

step() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }

step "1. A sample diskette: 40 tracks, one side; track 0 single density with 10"
echo "   interleaved sectors, the others double density with 18; four deleted"
echo "   sectors (0.4, 5.7, 20.12, 39.18) and a CRC error on track 12, sector 9."
show "vddemo sample SAMPLE.IMD"
"$build/vddemo" sample SAMPLE.IMD

step "2. Read it into FIRST.DSK with vdtool read. The CRC error fails twice; the"
echo "   failure is answered C (Ignore is vdtool's default), so it is reported and kept,"
echo "   flagged, and the run goes on; one line per side, then the grid of every sector"
echo "   and the summary, the count first (exit code 6: an error kept)."
show "vdtool read --report=FIRST.json SAMPLE.IMD FIRST.DSK"
status=0
"$build/vdtool" read --report=FIRST.json SAMPLE.IMD FIRST.DSK </dev/null | sed -n '1,4p;/track 12 head 0/p;/^-- Done/,$p' || status=$?
show "jq -c '.sectors[] | select(.answers != [])' FIRST.json"
if command -v jq >/dev/null; then jq -c '.sectors[] | select(.answers != [])' FIRST.json; fi

step "3. Write FIRST.DSK onto a new, unformatted diskette, COPY.IMD, each side"
echo "   read back and compared as it is written; COPY.svg is the picture of the"
echo "   diskette as written."
show "vdtool write --map=COPY.svg FIRST.DSK COPY.IMD"
"$build/vdtool" write --map=COPY.svg FIRST.DSK COPY.IMD </dev/null | sed -n '1,2p;/^-- Done/,$p'
ls -l COPY.IMD

step "4. Read the copy into SECOND.DSK with vdread, exactly as VDREAD on DOS;"
echo "   nothing fails now, so nothing is asked."
show "vdread --drive=A:COPY.IMD SECOND"
"$build/vdread" --drive=A:COPY.IMD SECOND </dev/null

step "5. The two virtual disks side by side (sides with marks in full)."
show "vddemo compare FIRST.DSK SECOND.DSK"
"$build/vddemo" compare FIRST.DSK SECOND.DSK

step "6. What FIRST.DSK holds, side by side, and its picture: a disc as it turns,"
echo "   one ring per track, each sector coloured by its state."
show "vdtool info FIRST.DSK"
"$build/vdtool" info FIRST.DSK
show "vdtool check FIRST.DSK"
"$build/vdtool" check FIRST.DSK
show "vdtool map FIRST.DSK --svg=FIRST.svg --png=FIRST.png"
"$build/vdtool" map FIRST.DSK --svg=FIRST.svg --png=FIRST.png

step "7. At a glance: the copy read back by vdtool, its grid (one row per track, one"
echo "   character per sector as they pass the head), and the picture of FIRST.DSK."
show "vdtool read COPY.IMD THIRD.DSK"
"$build/vdtool" read COPY.IMD THIRD.DSK </dev/null | sed -n '/^track  head/,/^copied/p' || true
echo
echo "The files are in $work."
echo "The picture of FIRST.DSK: $work/FIRST.png (and FIRST.svg)."
echo "The picture of the diskette as written: $work/COPY.svg."
