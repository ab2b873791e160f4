#!/usr/bin/env bash
# The post-link check refuses what a 386 cannot run: each case links a tiny
# program with the .COM linker script and runs the check on it.
#   check-com-test.sh CHECK LINKER-SCRIPT
set -euo pipefail
check=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# expect NAME pass|fail ASSEMBLY
expect() {
    local name=$1 want=$2 body=$3
    printf '    .code16gcc\n    .section .start, "ax"\n    .globl _start\n_start:\n%s\n' "$body" > "$work/$name.s"
    as --32 -o "$work/$name.o" "$work/$name.s"
    if ! ld -m elf_i386 -nostdlib --no-warn-rwx-segments -T "$script" -o "$work/$name.elf" "$work/$name.o" 2> "$work/$name.ld"; then
        got=fail
    elif objcopy -O binary "$work/$name.elf" "$work/$name.COM" && "$check" "$work/$name.elf" "$work/$name.COM" > "$work/$name.out" 2>&1; then
        got=pass
    else
        got=fail
        [ -e "$work/$name.COM" ] && { echo "$name: a refused program was left behind"; failures=$((failures + 1)); }
    fi
    if [ "$got" != "$want" ]; then
        echo "$name: expected $want, got $got"
        cat "$work/$name.out" "$work/$name.ld" 2>/dev/null || true
        failures=$((failures + 1))
    fi
}

expect plain-386 pass '    movzbl %al, %eax
    bsfl %ecx, %edx
    shldl $3, %eax, %ebx
    setc %al
    movw $0x4C00, %ax
    int $0x21'
expect cmov fail '    cmovel %ecx, %eax'
expect bswap fail '    bswapl %eax'
expect cmpxchg fail '    cmpxchgb %cl, (%bx)'
expect cmpxchg8b fail '    cmpxchg8b (%bx)'
expect xadd fail '    xaddl %eax, %ecx'
expect cpuid fail '    cpuid'
expect rdtsc fail '    rdtsc'
expect long-nop fail '    nopw 0(%eax,%eax,1)'
expect sse-register fail '    movd %eax, %xmm0'
expect text-beyond-code pass '    ret
    .section .rodata
    .byte 0x0F, 0x44, 0xC0'
expect too-big fail '    ret
    .section .bss
    .skip 0xF000'

exit $((failures > 0))
