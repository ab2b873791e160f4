#!/usr/bin/env bash
# The harness hands a program what DOS would: its command tail, a load
# segment of the caller's choice (the TransferBuffer then lands on either
# side of a 64 KiB boundary and must never cross one), the keys of standard
# input up to its end, a console break, and the program's exit code.
#   dosrun-probe.sh DOSRUN PROBE.COM
set -uo pipefail
dosrun=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(printf 'abc' | "$dosrun" "$probe" two  words /x)
code=$?
[[ $out == "tail=[two words /x]"$'\r\n'* ]] || fail "command tail: $out"
# The host services echo each key as DOS does; the probe shows them again.
[[ $out == *$'\r\n'"abcabc"$'\r\n'"no break"$'\r' ]] || fail "keys: $(printf '%s' "$out" | od -c | tail -4)"
[ "$code" -eq 3 ] || fail "exit code $code, expected the 3 keys read"

# Load segments from E00h to 1000h: the area the buffer is taken from moves
# across the boundary at 1 0000h, and the buffer with it.
TRANSFER_BUFFER_SIZE=6144
offsets=()
for ((segment = 0x0E00; segment <= 0x1000; segment += 0x20)); do
    load=$(printf '%04X' $segment)
    line=$("$dosrun" --load-segment=$load "$probe" < /dev/null | grep '^buffer=')
    if [[ ! $line =~ ^buffer=([0-9A-F]{4}):([0-9A-F]{4})" within one block"$'\r'$ ]]; then
        fail "load segment $load: $line"
        continue
    fi
    [ "${BASH_REMATCH[1]}" = "$load" ] || fail "load segment $load: buffer in segment ${BASH_REMATCH[1]}"
    start=$((16#${BASH_REMATCH[1]} * 16 + 16#${BASH_REMATCH[2]}))
    last=$((start + TRANSFER_BUFFER_SIZE - 1))
    [ $((start >> 16)) -eq $((last >> 16)) ] || fail "load segment $load: $line crosses a 64 KiB boundary"
    offsets+=("${BASH_REMATCH[2]}")
done
distinct=$(printf '%s\n' "${offsets[@]}" | sort -u | wc -l)
[ "$distinct" -eq 2 ] || fail "the buffer should take each half of its area on some load segment: ${offsets[*]}"

# A console break while the program waits for a key: its INT 23h handler
# records it, the key read returns, and the program ends its own way.
mkfifo "$work/keys"
"$dosrun" "$probe" < "$work/keys" > "$work/out" &
pid=$!
exec 3> "$work/keys"
# Until it lands while the key is awaited; the program must then end by itself.
for ((try = 0; try < 50; try++)); do
    sleep 0.2
    kill -INT $pid 2> /dev/null || break
done
wait $pid
code=$?
exec 3>&-
grep -q '^break' "$work/out" || fail "console break: $(od -c "$work/out" | tail -4)"

# Loaded too close to the top of memory for its buffers and stack: the
# program says so and ends before it touches anything.
out=$("$dosrun" --load-segment=9F00 "$probe" < /dev/null)
code=$?
[ "$out" = $'Not enough memory\r' ] || fail "low memory: $out"
[ "$code" -eq 8 ] || fail "low memory: exit code $code, expected 8"

# The harness's own errors: one line on standard error, exit code 2.
for args in "--no-such-option $probe" "--load-segment=0010 $probe" "--load-segment=A000 $probe" "" "$work/missing.COM"; do
    # shellcheck disable=SC2086
    "$dosrun" $args < /dev/null > "$work/out" 2> "$work/err"
    code=$?
    [ "$code" -eq 2 ] || fail "dosrun $args: exit code $code, expected 2"
    [ "$(wc -l < "$work/err")" -eq 1 ] || fail "dosrun $args: $(cat "$work/err")"
done

exit $((failures > 0))
