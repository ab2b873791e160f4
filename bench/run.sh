#!/usr/bin/env bash
# The benchmark: the two main jobs on a full diskette, an 80-track, two-sided,
# 18-sector double-density image in a drive of type 7.
#   1. vdread of the image into a virtual disk;
#   2. vdwrite of that virtual disk onto a new image;
# each with an ImageDisk image and with an HFE image (whose codec may add 10
# million instructions to a job);
#   3. vdtool merge of five HFE captures of that diskette, each spoiling other
#      sectors, against five reads of one capture (vdtool info): at most 1.5
#      times their instructions; and
#   4. vdtool convert of the same diskette as a flux capture (five
#      revolutions, jitter) to ImageDisk, per flux transition.
# For each: the instructions of the whole process (callgrind's total Ir), the
# median wall time of several runs and the peak resident memory.
# Usage: bench/run.sh [RELEASE-BUILD-FOLDER] [RUNS]   (what `make bench` runs)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
work="$build/bench"
mkdir -p "$work"
cd "$work"

# Goals: million instructions and KiB of peak memory. The read analyses
# every side before it reads it (about 20 READ IDs a side): 12 M allowed,
# 10 M the aim.
read_goal_ir=12
write_goal_ir=10
hfe_codec_ir=10
goal_kib=2560
merge_goal_ratio=1.5

full=(--tracks=80 --sides=2 --sectors=18 --first=1 --interleave=1 --mfm --seed=2024)
"$build/vdfixture" imd FULL.IMD "${full[@]}"
"$build/vdfixture" hfe FULL.HFE "${full[@]}"
# The same diskette as a flux capture of five revolutions a track, with jitter.
flux_transitions=$("$build/vdfixture" scp FULL.SCP --revolutions=5 --jitter=150 --speed=10 "${full[@]}" |
                   awk '{ print $2 }')
flux_goal_per_transition=40
flux_runs=3
# Five captures of the same diskette: each reads its own sectors badly, and
# all five read 40.1.9 badly in a different byte, which the vote recovers.
captures=()
for i in 1 2 3 4 5; do
    "$build/vdfixture" hfe "CAPTURE$i.HFE" "${full[@]}" --spoil=$((i * 7)).0.$i:17 --spoil=$((i * 11)).1.$((i + 9)):200 \
        --spoil=40.1.9:$((i * 40))
    captures+=("CAPTURE$i.HFE")
done

read_job=("$build/vdread" --type=A:7 --drive=A:FULL.IMD FULL)
write_job=("$build/vdwrite" --type=A:7 --drive=A:NEW.IMD FULL)
hfe_read_job=("$build/vdread" --type=A:7 --drive=A:FULL.HFE FULLHFE)
hfe_write_job=("$build/vdwrite" --type=A:7 --drive=A:NEW.HFE FULL)
merge_job=("$build/vdtool" merge "${captures[@]}" MERGED.DSK)
info_job=("$build/vdtool" info CAPTURE1.HFE)

# One run of each first, checked, so that the figures are of jobs that work.
"${read_job[@]}" </dev/null >read.console
rm -f NEW.IMD
"${write_job[@]}" </dev/null >write.console
"${hfe_read_job[@]}" </dev/null >hfe-read.console
rm -f NEW.HFE
"${hfe_write_job[@]}" </dev/null >hfe-write.console
if ! cmp -s FULL.DSK FULLHFE.DSK; then
    echo "bench: the reads of the ImageDisk and the HFE image differ" >&2
    exit 1
fi
rm -f MERGED.DSK
"${merge_job[@]}" >merge.console
if ! cmp -s FULL.DSK MERGED.DSK || ! grep -q '^recovered by vote: 1 (40.1.9)$' merge.console; then
    echo "bench: the merge of the five captures is not the diskette, 40.1.9 recovered by vote" >&2
    exit 1
fi
for console in read.console write.console hfe-read.console hfe-write.console; do
    if ! grep -q -- ' -- Done.' "$console"; then
        echo "bench: the job of $console did not end with ' -- Done.'" >&2
        exit 1
    fi
done

instructions() {  # callgrind file -> total Ir
    awk '/^(summary|totals):/ { print $2; exit }' "$1"
}

measure_job() {  # name goal-Ir remove-file command...
    local name=$1 goal=$2 remove=$3
    shift 3
    [ -n "$remove" ] && rm -f "$remove"
    valgrind --tool=callgrind --callgrind-out-file="$name.callgrind" "$@" \
        </dev/null >/dev/null 2>"$name.valgrind"
    local ir
    ir=$(instructions "$name.callgrind")
    local removal=()
    [ -n "$remove" ] && removal=(--remove="$remove")
    local timing
    timing=$("$build/vdmeasure" "$runs" "${removal[@]}" -- "$@" </dev/null)
    local median=${timing#median_ms=}; median=${median%% *}
    local peak=${timing#*peak_kib=}; peak=${peak%% *}
    local mir
    mir=$(awk -v ir="$ir" 'BEGIN { printf "%.1f", ir / 1e6 }')
    local verdict="within the goals"
    if awk -v ir="$ir" -v g="$goal" 'BEGIN { exit !(ir > g * 1e6) }' || [ "$peak" -gt "$goal_kib" ]; then
        verdict="OVER a goal"
    fi
    printf '%-7s %14s Ir (%s M, goal %s M)  median %8s ms of %s runs  peak %6s KiB (goal %s)  %s\n' \
        "$name" "$ir" "$mir" "$goal" "$median" "$runs" "$peak" "$goal_kib" "$verdict"
}

# The merge's instructions beside five reads of one capture, the ratio against its goal.
measure_merge() {
    valgrind --tool=callgrind --callgrind-out-file=info.callgrind "${info_job[@]}" </dev/null >/dev/null 2>info.valgrind
    rm -f MERGED.DSK
    valgrind --tool=callgrind --callgrind-out-file=merge.callgrind "${merge_job[@]}" </dev/null >/dev/null 2>merge.valgrind
    local info_ir merge_ir timing
    info_ir=$(instructions info.callgrind)
    merge_ir=$(instructions merge.callgrind)
    timing=$("$build/vdmeasure" "$runs" --remove=MERGED.DSK -- "${merge_job[@]}" </dev/null)
    local median=${timing#median_ms=}; median=${median%% *}
    local peak=${timing#*peak_kib=}; peak=${peak%% *}
    awk -v m="$merge_ir" -v i="$info_ir" -v g="$merge_goal_ratio" -v ms="$median" -v runs="$runs" -v kib="$peak" 'BEGIN {
        r = m / (5 * i)
        printf "merge   %14s Ir (%.1f M) of five captures; one info of one %.1f M, five %.1f M: %.2f times (goal %s)  median %8s ms of %s runs  peak %6s KiB  %s\n",
            m, m / 1e6, i / 1e6, 5 * i / 1e6, r, g, ms, runs, kib, (r > g ? "OVER the goal" : "within the goal") }'
}

echo "== figures"
measure_job vdread "$read_goal_ir" "" "${read_job[@]}" </dev/null
measure_job vdwrite "$write_goal_ir" NEW.IMD "${write_job[@]}" </dev/null
measure_job hfe-rd "$((read_goal_ir + hfe_codec_ir))" "" "${hfe_read_job[@]}" </dev/null
measure_job hfe-wr "$((write_goal_ir + hfe_codec_ir))" NEW.HFE "${hfe_write_job[@]}" </dev/null
for pair in "vdread hfe-rd" "vdwrite hfe-wr"; do
    set -- $pair
    awk -v a="$(instructions "$1.callgrind")" -v b="$(instructions "$2.callgrind")" -v n="$2" -v g="$hfe_codec_ir" \
        'BEGIN { d = (b - a) / 1e6; printf "%-7s HFE codec: %+.1f M Ir over ImageDisk (goal %s M)%s\n", n, d, g, (d > g ? "  OVER" : "") }'
done
echo "HFE image of the full diskette: $(wc -c <NEW.HFE) bytes"
measure_merge

# vdtool convert of the capture to ImageDisk, end to end, per flux transition.
convert_job=("$build/vdtool" convert FULL.SCP FLUX.IMD)
"${convert_job[@]}" >/dev/null
"$build/vdread" --type=A:7 --drive=A:FLUX.IMD FLUX </dev/null >flux-read.console
if ! cmp -s FULL.DSK FLUX.DSK; then
    echo "bench: the capture converted does not read as the image it was made from" >&2
    exit 1
fi
valgrind --tool=callgrind --callgrind-out-file=convert.callgrind "${convert_job[@]}" >/dev/null 2>convert.valgrind
convert_ir=$(instructions convert.callgrind)
convert_timing=$("$build/vdmeasure" "$flux_runs" --remove=FLUX.IMD -- "${convert_job[@]}" </dev/null)
convert_ms=${convert_timing#median_ms=}; convert_ms=${convert_ms%% *}
convert_peak=${convert_timing#*peak_kib=}; convert_peak=${convert_peak%% *}
awk -v ir="$convert_ir" -v n="$flux_transitions" -v ms="$convert_ms" -v g="$flux_goal_per_transition" \
    -v peak="$convert_peak" -v runs="$flux_runs" 'BEGIN {
        per = ir / n
        printf "convert %14s Ir for %s flux transitions: %.1f Ir a transition (goal %s)%s\n", ir, n, per, g,
               (per > g ? "  OVER" : "")
        printf "convert median %s ms of %s runs: %.1f ns a transition; peak %s KiB\n", ms, runs, ms * 1e6 / n, peak
    }'
echo "flux capture of the full diskette: $(wc -c <FULL.SCP) bytes"

for name in vdread vdwrite hfe-rd hfe-wr merge convert; do
    echo
    echo "== where $name's instructions go (callgrind_annotate, top functions)"
    # Through a file, so that cutting the listing short cannot break a pipe.
    callgrind_annotate "$name.callgrind" > "$name.profile" 2>/dev/null
    sed -n '/^Ir/,$p' "$name.profile" | sed -n '1,25p'
done
echo
echo "profiles: $work/{vdread,vdwrite,hfe-rd,hfe-wr,merge,info,convert}.callgrind"
