// One side of one cylinder of the diskette model, and its sectors.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "media/sector_bytes.h"

namespace media {

enum class Recording : uint8_t { FM, MFM };

// The rate the controller used, as an ImageDisk mode records it.
enum class RecordedRate : uint8_t { K500, K300, K250 };

// What a controller finds behind a sector's ID field. One state, so that no
// sector is at once without data and with a CRC error.
enum class SectorState : uint8_t {
    Good,      // a data field that reads back whole
    CrcError,  // a data field that reads back with a CRC error
    NoData,    // an ID field but no data mark ("unavailable")
};

// The ID field itself: whole, or with a CRC that fails. A controller meets
// an ID with a bad CRC but trusts none of its bytes, so it never reaches the
// data field behind it; the data state still tells what the track holds
// there (an HFE capture keeps both; ImageDisk can record neither).
enum class IdState : uint8_t { Good, CrcError };

// The data address mark: normal (FBh) or deleted (F8h). Only a sector with
// a data field has one.
enum class DataMark : uint8_t { Normal, Deleted };

// A sector as one revolution of its track holds it; the states map
// one-to-one onto ImageDisk record types.
struct Sector {
    // Not defaulted: a defaulted constructor would have every new sector's
    // inline bytes zeroed before its data are set.
    Sector() {}

    // ID field as recorded: cylinder, head, record, size code.
    uint8_t c = 0, h = 0, r = 0, n = 1;
    IdState idState = IdState::Good;
    SectorState state = SectorState::Good;
    DataMark mark = DataMark::Normal;
    SectorBytes data;  // 128 << n bytes when it has data
    // Layout, not stored in images: bytes from the index to the first byte of
    // the ID field's gap (set by the drive's layout when a diskette is loaded,
    // by FORMAT A TRACK when one is formatted).
    uint16_t position = 0;
    // The data field's two CRC bytes as the medium holds them (high byte
    // first), where the image keeps the cells (HFE) and they were read: a
    // vote of several bad reads checks against them. Set only by a decoder,
    // cleared by a write. Beside `position`, in what would be padding.
    std::optional<uint16_t> recordedCrc;
    // Of a flux capture's track: the revolution this copy of the sector was
    // read from (0 for a track of one revolution).
    uint8_t revolution = 0;

    bool hasData() const { return state != SectorState::NoData; }
    bool crcError() const { return state == SectorState::CrcError; }
    bool deleted() const { return hasData() && mark == DataMark::Deleted; }
    bool idCrcError() const { return idState == IdState::CrcError; }
};

// The same ID field: cylinder, head, record and size code.
inline bool sameIdField(const Sector& a, const Sector& b) { return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n; }

// The controller takes the size code's low three bits: 128 to 16384 bytes.
constexpr uint8_t SIZE_CODE_MASK = 0x07;
constexpr uint32_t sectorDataSize(uint8_t sizeCode) { return uint32_t{128} << (sizeCode & SIZE_CODE_MASK); }
constexpr uint32_t MAX_SECTOR_DATA_SIZE = sectorDataSize(SIZE_CODE_MASK);

// One side of one physical cylinder.
struct Track {
    uint8_t cylinder = 0;  // physical
    uint8_t head = 0;      // physical side
    Recording recording = Recording::MFM;
    RecordedRate rate = RecordedRate::K250;
    // In the order they pass the head from the index, in one revolution:
    // of a capture of several, the revolution the drive shows now.
    std::vector<Sector> sectors;
    // A flux capture's revolutions, each with its sectors at the positions the
    // capture has them; empty for a track of one revolution (ImageDisk, HFE,
    // formatted). The one shown lives in `sectors`, its place here left empty,
    // so that showing another moves no sector.
    std::vector<std::vector<Sector>> revolutions;
    size_t shown = 0;
    // What the capture measured: each revolution's duration from index to
    // index, and the cell length its loop started from.
    std::vector<uint64_t> revolutionNs;
    double cellNs = 0;
    // Laid anew by FORMAT A TRACK since the diskette was loaded: whatever the
    // image file said of the track it had there no longer holds.
    bool formattedSinceLoading = false;

    bool holdsSectors() const {
        if (!sectors.empty()) return true;
        for (const std::vector<Sector>& r : revolutions)
            if (!r.empty()) return true;
        return false;
    }
    size_t revolutionCount() const { return revolutions.empty() ? 1 : revolutions.size(); }
    const std::vector<Sector>& revolution(size_t r) const { return r == shown ? sectors : revolutions[r]; }
    // Puts revolution `r` (any count, taken modulo theirs) under the head.
    void show(size_t r) {
        if (revolutions.empty()) return;
        r %= revolutions.size();
        if (r == shown) return;
        revolutions[shown].swap(sectors);
        sectors.swap(revolutions[r]);
        shown = r;
    }
    // One revolution from now on (written or formatted): the one shown.
    void keepShownRevolution() {
        revolutions.clear();
        revolutionNs.clear();
        shown = 0;
    }
};

}  // namespace media
