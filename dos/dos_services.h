// The DOS platform's own entry points, below the seam.
#pragma once

#include <stdint.h>

namespace dos {

// The registers an INT 21h call takes and gives back.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// INT 21h with every register in and out; true when DOS set the carry flag.
bool callDos(Registers& registers);

// Places the TransferBuffer for the real load segment and installs the
// console break handler; the start-up calls it before the program runs.
void setUpPlatform();

}  // namespace dos
