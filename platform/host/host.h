// What the host platform's parts need of each other: the one simulated PC of
// the process, the drive-type answers and the program's ending.
#pragma once

#include <stdint.h>

#include "sim/pc.h"

namespace host {

// The simulated PC behind the ports and the BIOS data area.
sim::Pc& machine();

// The drive-type request: DOS drive 1 = A:, 2 = B:, 3 = C:. False when the
// drive does not exist.
bool deviceType(uint8_t dosDriveNumber, uint8_t& type);

// Ends the process: saves changed diskette images, reports the emulated time
// if asked, restores the terminal, then exits with `exitCode` (2 when saving failed).
[[noreturn]] void exitProgram(uint8_t exitCode);

}  // namespace host
