// A fault put on a sector of a simulated diskette: what the controller makes
// of it, for how many commands. The board takes them and the controller acts
// them out.
#pragma once

#include <stdint.h>

namespace sim {

// ReadCrcError: a sector that writes well and reads back with a CRC error.
enum class FaultKind : uint8_t { CrcError, Missing, ReadCrcError };

struct Fault {
    uint8_t unit, cylinder, head, record;
    FaultKind kind;
    unsigned count;  // commands that find the ID field and fail
};

}  // namespace sim
