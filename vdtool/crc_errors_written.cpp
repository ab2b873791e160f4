#include "vdtool/crc_errors_written.h"

#include <algorithm>

#include "core/sector.h"
#include "vdtool/sector_copies.h"  // placeName
#include "vdtool/virtual_disk_check.h"

namespace vdtool {
namespace {

std::string placeOf(const SectorEntry& entry) { return placeName({entry.track, entrySide(entry), entry.sector}); }

// The sector VDWRITE laid for the entry: its ID and its data. Looked for on
// every track of the side, as a diskette stepped twice keeps its own numbering.
media::Sector* writtenSector(media::Diskette& diskette, const SectorEntry& entry, const uint8_t* data) {
    for (auto& [key, track] : diskette.tracks) {
        if (track.head != entrySide(entry)) continue;
        for (media::Sector& sector : track.sectors)
            if (sector.c == entry.track && sector.h == entrySide(entry) && sector.r == entry.sector &&
                sector.n == SIZE_CODE_256 && sector.hasData() && sector.data.size() == SECTOR_SIZE &&
                std::equal(sector.data.begin(), sector.data.end(), data))
                return &sector;
    }
    return nullptr;
}

}  // namespace

CrcErrorsWritten settleCrcErrors(const std::vector<uint8_t>& virtualDisk, bool clear, media::Diskette& diskette) {
    CrcErrorsWritten written;
    const SectorTable table = readSectorTable(virtualDisk);
    for (uint16_t i = 0; i < SECTOR_ENTRY_COUNT; ++i) {
        const SectorEntry& entry = table.entries[i];
        if (!entryIsUsed(entry) || !(entry.flags & FLAG_CRC_ERROR) || !dataBlockIsWhole(virtualDisk.size(), i))
            continue;
        if (clear) {
            written.cleared.push_back(placeOf(entry));
            continue;
        }
        media::Sector* sector = writtenSector(diskette, entry, virtualDisk.data() + dataBlockOffset(i));
        if (!sector) continue;
        sector->state = media::SectorState::CrcError;
        sector->recordedCrc.reset();  // the CRC the encoder gives a bad field
        written.kept.push_back(placeOf(entry));
    }
    return written;
}

}  // namespace vdtool
