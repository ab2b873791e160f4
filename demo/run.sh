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

step "2. Read it into FIRST.DSK. The CRC error fails twice; the prompt is answered"
echo "   with I (Ignore), piped in, so the sector is kept as read, flagged."
show "printf I | vdread --drive=A:SAMPLE.IMD FIRST"
printf I | "$build/vdread" --drive=A:SAMPLE.IMD FIRST
ls -l FIRST.DSK

step "3. Write FIRST.DSK onto a new, unformatted diskette, COPY.IMD."
show "vdwrite --drive=A:COPY.IMD FIRST"
"$build/vdwrite" --drive=A:COPY.IMD FIRST </dev/null
ls -l COPY.IMD

step "4. Read the copy into SECOND.DSK; nothing fails now, so nothing is asked."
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
echo
echo "The files are in $work."
echo "The picture of FIRST.DSK: $work/FIRST.png (and FIRST.svg)."
