#!/usr/bin/env bash
# The DOS programs under DOSBox, which has DOS but no floppy controller:
# the command line, usage texts, file errors and exit codes, the platform
# probe, and a redirected run that times out to the prompt and ends with A.
#   dosbox-smoke.sh DIR-WITH-VDREAD.COM-AND-VDWRITE.COM PROBE.COM
set -euo pipefail
shopt -s extglob
programs=$1
probe=$2
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

cp "$programs/VDREAD.COM" "$programs/VDWRITE.COM" "$probe" "$work/"
mkdir "$work/DATA"
printf 'abc' > "$work/KEYS3.TXT"
printf 'kept' > "$work/DATA/KEEP.DSK"
printf 'A' > "$work/KEYA.TXT"
: > "$work/EMPTY.TXT"

# Each run records its output in N.OUT and its exit code in RnLm.TXT
# (DOSBox's own exit code is always 0).
LEVELS=(1 2 3 4 8 130 131)
runs=(
    "1|VDWRITE.COM"
    "2|VDREAD.COM /H /2"
    "3|VDWRITE.COM NOFILE"
    "4|VDREAD.COM NODIR\\DISK"
    "5|VDREAD.COM /R NOFILE.EXE"
    "6|VDREAD.COM DATA\\DISK < KEYA.TXT"
    "7|VDREAD.COM b: DATA\\OTHER < EMPTY.TXT"
    "8|PROBE.COM two words /x < KEYS3.TXT"
    "9|VDREAD.COM DATA\\KEEP < KEYA.TXT"
)
{
    echo '@ECHO OFF'
    for run in "${runs[@]}"; do
        n=${run%%|*}
        command=${run#*|}
        if [[ $command == *"<"* ]]; then
            echo "${command%%<*} > $n.OUT <${command#*<}"
        else
            echo "$command > $n.OUT"
        fi
        # DOSBox opens the redirection of an IF whose test fails, too: one
        # file per level, and only those of the levels reached hold a word.
        for level in "${LEVELS[@]}"; do
            echo "IF ERRORLEVEL $level ECHO reached > R${n}L${level}.TXT"
        done
    done
} | sed 's/$/\r/' > "$work/T.BAT"

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
    dosbox -c "mount c $work" -c "c:" -c "CALL T.BAT" -c exit > "$work/dosbox.log" 2>&1 || {
    echo "DOSBox did not finish"; cat "$work/dosbox.log"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

output() { cat "$work/$1.OUT" 2>/dev/null || true; }
# The whole output, its last line end included.
whole_output() { local text; text=$(output "$1"; echo .); printf '%s' "${text%.}"; }
code() {
    local reached=0
    for level in "${LEVELS[@]}"; do
        grep -q reached "$work/R${1}L${level}.TXT" 2>/dev/null && reached=$level
    done
    echo $reached
}

expect_output() {
    local n=$1 expected=$2
    if [ "$(output "$n" | od -c)" != "$(printf '%b' "$expected" | od -c)" ]; then
        fail "run $n (${runs[$((n - 1))]#*|}): output differs"
        echo "--- expected"; printf '%b' "$expected" | od -c | head -20
        echo "--- got"; output "$n" | od -c | head -20
    fi
}
expect_code() {
    [ "$(code "$1")" = "$2" ] || fail "run $1 (${runs[$(($1 - 1))]#*|}): exit code $(code "$1"), expected $2"
}

write_usage='Usage: VDWRITE [/H] [/V] [d:] [path\\]diskname[.DSK]\r\n'
write_usage+='         "d:"         destination drive (default A:)\r\n'
write_usage+='         "path"       source directory for virtual disk\r\n'
write_usage+='         "diskname"   name of virtual disk\r\n'
write_usage+='         /H           if using 80-track disk in 1.2Mb drive\r\n'
write_usage+='         /V           to verify each side after writing it\r\n'
read_usage='Usage: VDREAD [/H] [/2] [/R] [d:] [path\\]diskname[.DSK]\r\n'
read_usage+='         "d:"         source drive (default A:)\r\n'
read_usage+='         "path"       destination directory for virtual disk\r\n'
read_usage+='         "diskname"   name of virtual disk\r\n'
read_usage+='         /H           if using 80-track disk in 1.2Mb drive\r\n'
read_usage+='         /2           for double-sided disks\r\n'
read_usage+='         /R           to retrieve ROM image (see manual)\r\n'

expect_output 1 "$write_usage"; expect_code 1 0
expect_output 2 "$read_usage"; expect_code 2 0
expect_output 3 'Unable to open specified virtual disk.\r\n'; expect_code 3 1
expect_output 4 'Unable to create specified virtual disk.\r\n'; expect_code 4 1
expect_output 5 'Unable to find specified EMULx.EXE!\r\n'
expect_code 5 1

# With no controller every command times out; the prompt comes, and the
# answer from the redirected input (or its end) aborts the run.
prompt='Abort, Retry, Ignore, or Continuous? '
out6=$(whole_output 6; echo .); out6=${out6%.}
# DOSBox does not echo the key of a redirected input; DOS does.
[[ $out6 == *"-- read error!"$'\r\n'"${prompt}"?(A)$'\r\n' ]] || { fail "run 6: no prompt answered A at the end"; output 6 | od -c | tail -8; }
[[ $out6 != *" -- Done."* ]] || fail "run 6: an aborted run said Done"
expect_code 6 3
[ -e "$work/DATA/DISK.DSK" ] || fail "run 6: the virtual disk file was not created"
out7=$(whole_output 7; echo .); out7=${out7%.}
[[ $out7 == *"$prompt"$'\r\n' ]] || { fail "run 7: the end of input did not end the prompt"; output 7 | od -c | tail -8; }
expect_code 7 3
# An existing file survives a run that stores no side.
expect_code 9 3
[ "$(cat "$work/DATA/KEEP.DSK")" = kept ] || fail "run 9: the existing virtual disk was changed"

probe_out=$(whole_output 8; echo .); probe_out=${probe_out%.}
[[ $probe_out == "tail=[ two words /x]"$'\r\n'* ]] || fail "run 8: command tail: $probe_out"
[[ $probe_out == *"within one block"* ]] || fail "run 8: transfer buffer: $probe_out"
[[ $probe_out == *"abc"$'\r\n'"no break"$'\r\n' ]] || fail "run 8: keys: $probe_out"
expect_code 8 3

exit $((failures > 0))
