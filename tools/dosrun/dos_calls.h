// The interrupts a .COM program calls, served in host code: INT 21h through
// the same host services as the host programs, INT 20h, and the console
// break (INT 23h) handed to the program's own handler.
#pragma once

#include <stdint.h>

namespace dosrun {

class Guest;

void serveInterrupt(Guest& guest, uint8_t number);

}  // namespace dosrun
