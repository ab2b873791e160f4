// Start-up and the little run-time support a freestanding .COM needs.
//
// DOS loads the file at offset 100h behind the program segment prefix and
// jumps there with CS = DS = ES = SS. The code is 32-bit code with operand
// and address prefixes (g++ -m16): calls push 32-bit return addresses, so
// assembly calls C++ with calll, and ESP's upper half must be zero.

#include <stddef.h>
#include <stdint.h>

#include "dos/dos_services.h"
#include "platform/platform.h"

extern "C" {

// From the linker script.
extern uint8_t __bss_start[];
extern uint8_t __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

[[noreturn]] void dosStart();

}  // extern "C"

// The program segment prefix's word at 02h: the first segment beyond the
// memory DOS gave the program. The stack top lies near the end of our one
// segment, so a program given less than that must not start.
asm(R"(
    .section .start, "ax"
    .globl _start
    .set .Lno_memory_exit_code, 8
_start:
    cli
    cld
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw 0x02, %bx
    subw %ax, %bx
    cmpw $__program_paragraphs, %bx
    jb .Lno_memory
    movw %ax, %ss
    movl $__stack_top, %esp
    sti
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll dosStart
.Lno_memory:
    sti
    movw $.Lno_memory_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C00 + .Lno_memory_exit_code, %ax
    int $0x21
    .section .rodata
.Lno_memory_text:
    .ascii "Not enough memory\r\n$"
)");

#ifndef VD_PROGRAM_NAMESPACE
#error "VD_PROGRAM_NAMESPACE names the program the .COM file runs"
#endif
namespace VD_PROGRAM_NAMESPACE {
uint8_t programMain();
}

extern "C" [[noreturn]] void dosStart() {
    // Nothing else runs the constructors of objects with static storage.
    for (void (**constructor)() = __init_array_start; constructor != __init_array_end; ++constructor) {
        (*constructor)();
    }
    dos::setUpPlatform();
    platform::dosTerminate(VD_PROGRAM_NAMESPACE::programMain());
}

// The compiler calls these for copies and clears; each is one string
// instruction, so it cannot be turned back into a call to itself.
extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (d <= s || d >= s + count) {
        return memcpy(destination, source, count);
    }
    // Overlapping with the destination above: copy backwards from the last byte.
    uint8_t* dLast = d + count - 1;
    const uint8_t* sLast = s + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(dLast), "+S"(sLast), "+c"(count) : : "memory", "cc");
    return destination;
}

int memcmp(const void* first, const void* second, size_t count) {
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    if (count == 0) {
        return 0;
    }
    asm volatile("repe cmpsb" : "+S"(a), "+D"(b), "+c"(count) : : "memory", "cc");
    // Both pointers stand one past the last bytes compared.
    return static_cast<int>(a[-1]) - static_cast<int>(b[-1]);
}

void* __dso_handle = nullptr;

int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

// A call of a pure virtual function is a fault of the program itself.
constexpr uint8_t EXIT_PURE_VIRTUAL_CALL = 0xFF;
void __cxa_pure_virtual() { platform::dosTerminate(EXIT_PURE_VIRTUAL_CALL); }

}  // extern "C"

void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
