// A small DOS program that shows what the platform hands a program: the
// command tail, where the TransferBuffer landed, the keys of a redirected
// standard input up to its end (echoed by DOS, then shown once more on a
// line of their own), and a console break. Its exit code is the
// number of keys read.

#include <stddef.h>
#include <stdint.h>

#include "dos/transfer_place.h"
#include "platform/platform.h"

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char TERMINATOR = '$';
constexpr uint8_t MAX_KEYS = 100;

char line[160];
size_t length = 0;

void put(char c) {
    if (length + 1 < sizeof line) {
        line[length++] = c;
    }
}

void put(const char* text) {
    while (*text) {
        put(*text++);
    }
}

void putHex(uint16_t value) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
        put(DIGITS[(value >> shift) & 0xF]);
    }
}

void flush() {
    put("\r\n");
    line[length] = TERMINATOR;
    platform::dosDisplayString(line);
    length = 0;
}

}  // namespace

namespace probe {

uint8_t programMain() {
    platform::CommandTail tail = platform::commandTail();
    put("tail=[");
    for (uint16_t i = 0; i < tail.capacity && tail.text[i] != CARRIAGE_RETURN; ++i) {
        put(tail.text[i]);
    }
    put("]");
    flush();

    platform::TransferBufferPlace place = platform::transferBuffer();
    uint32_t start = dos::dmaAddress(place.segment, place.offset);
    put("buffer=");
    putHex(place.segment);
    put(":");
    putHex(place.offset);
    put(dos::withinOneDmaBlock(start, platform::TRANSFER_BUFFER_SIZE) ? " within one block" : " CROSSES A BLOCK");
    put(place.bytes == reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(place.offset)) ? "" : " WRONG POINTER");
    flush();

    uint8_t keys = 0;
    while (keys < MAX_KEYS && !platform::dosInputAtEnd() && !platform::consoleBreakRequested()) {
        put(static_cast<char>(platform::dosReadKeyWithEcho()));
        ++keys;
    }
    flush();
    put(platform::consoleBreakRequested() ? "break" : "no break");
    flush();
    return keys;
}

}  // namespace probe
