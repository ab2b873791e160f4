// The best copy of every sector that several reads of one diskette hold, and
// why: agreeing good copies are the sector; good copies that differ are a
// conflict, settled by the most copies (a tie: the earliest input); with no
// good copy, a byte-by-byte vote of the bad ones that checks against the
// recorded CRC recovers the sector, else it stays bad, and unstable where the
// bad copies differ. A sector never read good is never stored as good unless
// the recorded CRC says the vote is right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vdtool/sector_copies.h"

namespace vdtool {

enum class Choice : uint8_t {
    Agreed,           // the good copies hold the same data
    Conflict,         // good copies that differ
    RecoveredByVote,  // no good copy; the vote checks
    StillBad,         // no good copy; stored with its CRC error
    NoData,           // no copy has data: left out
};
const char* choiceName(Choice choice);

// Good copies holding the same data.
struct Variant {
    std::string digest;
    std::vector<size_t> copies;  // into the sector's copies
};

struct MergedSector {
    SectorKey key;
    const GatheredSector* gathered = nullptr;
    Choice choice = Choice::Agreed;
    std::vector<uint8_t> data;
    bool deleted = false;
    bool crcError = false;      // stored with the CRC-error flag
    bool markConflict = false;  // the copies disagree on the deleted mark
    size_t source = 0;          // the input whose copy is stored (the first that holds it)
    std::vector<Variant> variants;        // a conflict's, the chosen one first
    std::vector<size_t> unstableOffsets;  // bytes where the bad copies differ
    size_t inputsHolding = 0;             // inputs with a copy that has data
    bool goodInEveryCopy = false;
    std::string why;

    bool unstable() const { return choice == Choice::StillBad && !unstableOffsets.empty(); }
};

struct MergedSide {
    uint8_t track = 0, side = 0;
    bool doubleDensity = false;
    size_t orderFrom = 0;               // the input whose physical order the side keeps, and density
    std::vector<size_t> otherDensity;   // inputs that read the side in the other density
    std::vector<MergedSector> sectors;  // stored, in that order
    std::vector<MergedSector> leftOut;  // no data anywhere, or no room on the side
};

struct MergeResult {
    std::vector<MergedSide> sides;  // by track, then side
    std::vector<size_t> fromInput;  // stored sectors by the input they came from
};

// One sector's copies settled; `doubleDensity` gives the CRC's preamble.
MergedSector mergeSector(const GatheredSector& gathered, bool doubleDensity);
MergeResult mergeGathering(const Gathering& gathering);

// The virtual disk of the merged sides: side by side from track 0, each in its order.
std::vector<uint8_t> virtualDiskOf(const MergeResult& result);

// Offsets as "0x10-0x12 0x80".
std::string offsetRanges(const std::vector<size_t>& offsets);

}  // namespace vdtool
