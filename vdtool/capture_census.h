// What became of every sector of a capture in a run of VDREAD's flow. vdtool
// knows the capture, so it can say what the program alone cannot: which
// sectors the virtual disk could never hold, and why; which sides hold no ID
// at all; and how many of the capture's sectors the copy holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "vdtool/run_record.h"

namespace vdtool {

// Why a sector of the capture is not in the copy.
enum class NotCopied : uint8_t {
    Copied,
    LeftOut,           // listed and not found, or without data
    OtherSize,         // not copyable from here on: the virtual disk cannot hold it
    OtherPlace,        // its ID names another track or head
    OverFull,          // beyond the 18 a side of the virtual disk holds
    Rate,              // a rate the drive cannot read
    NotReached,        // a track or side the run does not read
    DuplicateDiffers,  // a second copy of an ID, holding other data
    PassedOver,        // the side's analysis failed
    SideNotStored,     // the run ended before the side was stored
};
bool notCopyable(NotCopied reason);
// The words for the summary and the report.
const char* reasonText(NotCopied reason);
const char* reasonKey(NotCopied reason);

struct CensusSector {
    uint8_t record = 0;  // the ID's R
    NotCopied reason = NotCopied::LeftOut;
    bool candidate = false;  // an ID the virtual disk can hold: what became of it is the run's
};

// One side of the capture as the run would meet it: its sectors in the order
// they pass the head.
struct CensusSide {
    uint8_t track = 0, head = 0;
    bool blank = false;  // the capture holds no ID on it
    bool reached = true;
    std::vector<CensusSector> sectors;
};

// What a run reads: tracks 0 to tracks-1 and sides 0 to sides-1, cylinder
// for track (a 40-track capture double-stepped is still cylinder for track).
struct RunReach {
    unsigned tracks = 40;
    unsigned sides = 1;
};

struct Census {
    std::vector<CensusSide> sides;  // by track, then head
    int sectors() const;  // every sector of the capture, identical repeats once
    int copied() const;
    int candidates() const;
    size_t withReason(NotCopied reason) const;
    const CensusSide* side(uint8_t track, uint8_t head) const;
    // The sector of the side a run can copy with ID `record`; nullptr when none.
    const CensusSector* candidate(uint8_t track, uint8_t head, uint8_t record) const;
};

// The capture's sectors, those the virtual disk cannot hold already marked.
Census takeCensus(const media::Diskette& capture, const RunReach& reach);

// Why a capture with no sector the virtual disk can hold is refused, or
// empty when it has one: "no 256-byte sectors (800 of 512 bytes)".
std::string nothingCopyable(const Census& census, const media::Diskette& capture);

// What became of the candidates in the run.
void settleCensus(Census& census, const RunRecord& record);

}  // namespace vdtool
