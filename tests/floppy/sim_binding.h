// The hardware side of the seam bound to a simulated PC, for the layer's
// tests on it. Stands in until the host platform's own binding is linked here.
#pragma once

#include "sim/pc.h"

namespace floppytest {

constexpr uint16_t TRANSFER_SEGMENT = 0x2000;  // 64 KiB-aligned: no transfer crosses a boundary
constexpr uint8_t FIXED_DISK_TYPE = 5;         // C: answers as a hard disk

sim::Pc& machine();
// A new machine, powered on; the layer's tests start from it.
void freshMachine();

}  // namespace floppytest
