#include "sim/rotation.h"

namespace sim {

namespace {
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
}  // namespace

uint64_t Rotation::byteAtOrAfter(Nanoseconds time) const {
    if (time <= start) return 0;
    return ceilDiv((time - start) * rpm, unitsPerByte());
}

Nanoseconds Rotation::timeOf(uint64_t byte) const { return start + ceilDiv(byte * unitsPerByte(), rpm); }

uint64_t Rotation::indexAtOrAfter(uint64_t byte) const { return ceilDiv(byte, bytesPerRevolution) * bytesPerRevolution; }

}  // namespace sim
