// The controller conversation QEMU saw beside the one the simulated PC
// logged for the same run, row by row. Where QEMU's controller is known to
// answer otherwise than a uPD765 (QEMU.md, measured on QEMU 7.2), the
// difference is named and allowed; any other difference is a fault of one
// of the two PCs, or of what the programs sent, and fails the comparison.
// Where the two are known to differ by rule (the R and N of a result), each
// result is held to its own controller's rule, so the same bytes on both
// fail too. Rows only one PC has are allowed only where QEMU's READ ID
// counting explains them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/fdc_log/conversation.h"

namespace qemucmp {

struct Difference {
    std::string qemu;    // the row as QEMU answered it; empty when QEMU had no such row
    std::string sim;     // the row as the simulated PC answered it; empty likewise
    std::string reason;  // why it is allowed; empty when it is not
};

struct Comparison {
    size_t sameRows = 0;
    std::vector<Difference> differences;

    // No difference without a reason.
    bool agrees() const;
    // The differences, the allowed ones counted by reason with one example
    // each, the others one by one.
    std::string report() const;
};

// What the comparison knows of the diskette both PCs held: QEMU's READ ID
// counts its sectors off up to the last of the track, and the simulated
// drive's READ ID gives the size code recorded in the ID.
struct Geometry {
    uint8_t sectorsPerTrack = 0;  // 0: not known, so QEMU's count may come round to 1 at any ID
    // The layouts' 256-byte sectors: the N the simulated drive's READ ID
    // gives, and the only size the programs' analysis lists (QEMU's N 02
    // names no sector it reads).
    uint8_t sizeCode = 1;
};

Comparison compare(const std::vector<fdclog::Exchange>& qemu, const std::vector<fdclog::Exchange>& sim,
                   const Geometry& geometry = {});

}  // namespace qemucmp
