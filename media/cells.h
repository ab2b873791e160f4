// The track as the head meets it: the bit cells of an FM or MFM recording
// and the address marks with their missing clocks (the track encoder and
// decoder turn the model's tracks into cells and back). Image containers
// that keep whole tracks (HFE) carry these cells; the container decides how
// fast they pass.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include "core/address_marks.h"

namespace media {

// ---- Cells ----------------------------------------------------------------

// Every bit of a recorded byte takes two cells, a clock cell and then a data
// cell, the byte's most significant bit first: 16 cells a byte in FM and MFM
// alike (an FM cell lasts twice as long). A cell of 1 is a flux reversal.
constexpr unsigned CELLS_PER_BYTE = 16;

// The 16 cells of a byte as the documents write them: the first cell in the
// most significant bit. FM: the clock cells come from `clock`.
constexpr uint16_t fmCells(uint8_t data, uint8_t clock) {
    uint16_t cells = 0;
    for (int bit = 7; bit >= 0; --bit)
        cells = static_cast<uint16_t>(cells << 2 | ((clock >> bit) & 1) << 1 | ((data >> bit) & 1));
    return cells;
}
// MFM: a clock cell is 1 only between two data bits of 0; `previousBit` is the
// data bit recorded just before the byte.
constexpr uint16_t mfmCells(uint8_t data, bool previousBit) {
    uint16_t cells = 0;
    unsigned previous = previousBit ? 1 : 0;
    for (int bit = 7; bit >= 0; --bit) {
        const unsigned d = (data >> bit) & 1;
        cells = static_cast<uint16_t>(cells << 2 | (!previous && !d) << 1 | d);
        previous = d;
    }
    return cells;
}

// The address marks (media/address_marks.h): in FM a mark byte has a clock
// of its own; in MFM three sync bytes with one clock cell left out come
// before it. Either way no data byte gives the same cells, so the controller
// finds the fields by them.
constexpr uint8_t FM_DATA_CLOCK = 0xFF;   // every byte but a mark
constexpr uint8_t FM_MARK_CLOCK = 0xC7;   // ID and data marks
constexpr uint8_t FM_INDEX_CLOCK = 0xD7;  // the index mark

constexpr uint8_t MFM_SYNC_BYTE = 0xA1;        // ahead of the ID and data marks
constexpr uint8_t MFM_INDEX_SYNC_BYTE = 0xC2;  // ahead of the index mark
constexpr uint16_t MFM_SYNC = 0x4489;        // A1h without the clock between data bits 3 and 2
constexpr uint16_t MFM_INDEX_SYNC = 0x5224;  // C2h without the clock between data bits 4 and 3
constexpr uint16_t MFM_CLOCK_BEFORE_BIT2 = 0x0020;
constexpr uint16_t MFM_CLOCK_BEFORE_BIT3 = 0x0080;
static_assert(MFM_SYNC == (mfmCells(MFM_SYNC_BYTE, false) & ~MFM_CLOCK_BEFORE_BIT2));
static_assert(MFM_INDEX_SYNC == (mfmCells(MFM_INDEX_SYNC_BYTE, false) & ~MFM_CLOCK_BEFORE_BIT3));

// A cell stream: cells packed eight to a byte, the first cell to pass the
// head in bit 0 of the first byte (the order the HFE container keeps).
struct CellStream {
    std::vector<uint8_t> bytes;
    uint32_t cells = 0;
};

// One revolution of a side as a capture recorded it: its cells from the
// index at the recording's own rate, and a cell in a gap between its fields
// (`seam`) where a container may lengthen the track without a seam inside a
// field, one laid across the index too.
struct RecordedTrack {
    CellStream cells;
    uint32_t seam = 0;
};
// By (physical cylinder, head), as the diskette's tracks are keyed.
using RecordedTracks = std::map<std::pair<uint8_t, uint8_t>, RecordedTrack>;

// Cells that read differently on every pass (weak bits): a field that holds
// one reads back with a CRC error.
struct CellRange {
    uint32_t first = 0;
    uint32_t count = 0;
};

// A container running `factor` (1, 2 or 4) times as fast as the recording's
// own cells: each cell, then factor - 1 cells without a reversal.
void stretchCells(const CellStream& in, unsigned factor, CellStream& out);
// Back: each group of `factor` cells is one cell, with a reversal when any of
// them has one (so that the phase of the groups does not matter).
void squeezeCells(const CellStream& in, unsigned factor, CellStream& out);

// Copies `count` cells from cell `from` of `source` to cell `to` of `target`,
// which holds enough bytes.
void copyCells(const uint8_t* source, uint32_t from, uint8_t* target, uint32_t to, uint32_t count);

// The 16 cells from cell `at` of a packed stream as the documents write them.
uint16_t cellsAt(const CellStream& cells, uint32_t at);

// The period of cells that go round and round (a track turning): `guess`
// put right by up to `slack` cells either way, to where the cells from
// `first` + the period repeat those from `first` best (the nearest such).
// `guess` when the stream runs out before that can be seen.
uint32_t repeatPeriod(const CellStream& cells, uint32_t first, uint32_t guess, uint32_t slack);

}  // namespace media
