#include "media/flux/track_decoder.h"

#include <algorithm>

#include "sim/bitstream.h"
#include "sim/rotation.h"

namespace media::flux {

namespace {

// Cells of the next revolution read with this one, so that a sector that
// crosses the index is whole: an ID field, its gap and the largest data field.
constexpr uint32_t OVERRUN_BYTES = 64 + sim::MAX_SECTOR_DATA_SIZE;

constexpr uint16_t FM_ID_MARK_CELLS = sim::fmCells(sim::MARK_ID, sim::FM_MARK_CLOCK);

sim::CellStream cellsOf(const sim::CellStream& all, uint32_t first, uint32_t count) {
    sim::CellStream part;
    part.cells = count;
    part.bytes.assign((count + 7) / 8 + 1, 0);
    sim::copyCells(all.bytes.data(), first, part.bytes.data(), 0, count);
    part.bytes.resize((count + 7) / 8);
    return part;
}

// The bytes of the field from cell `at`, data cells only.
uint8_t byteAt(const sim::CellStream& cells, uint32_t at) {
    const uint16_t c = sim::cellsAt(cells, at);
    uint8_t b = 0;
    for (int bit = 7; bit >= 0; --bit) b = static_cast<uint8_t>(b << 1 | ((c >> (2 * bit)) & 1));
    return b;
}

// A bad ID CRC, checked from the mark's first cell (`mark`) over the ID's bytes.
bool idCrcFails(const sim::CellStream& cells, uint32_t mark, uint16_t preset) {
    uint16_t crc = preset;
    for (unsigned i = 0; i < 1 + sim::ID_BYTES; ++i) crc = sim::crcUpdate(crc, byteAt(cells, mark + i * 16));
    const uint32_t crcAt = mark + (1 + sim::ID_BYTES) * 16;
    const uint16_t recorded = static_cast<uint16_t>(byteAt(cells, crcAt) << 8 | byteAt(cells, crcAt + 16));
    return crc != recorded;
}

}  // namespace

std::vector<uint16_t> findBadIdFields(const sim::CellStream& cells, sim::Recording recording) {
    std::vector<uint16_t> bad;
    constexpr uint32_t FIELD_CELLS = (1 + sim::ID_BYTES + sim::CRC_SIZE) * 16;
    const uint32_t syncCells = recording == sim::Recording::MFM ? sim::MFM_SYNC_COUNT * 16 : 0;
    const sim::TrackFormat& format = sim::formatOf(recording);
    for (uint32_t at = 0; at + syncCells + FIELD_CELLS <= cells.cells; ++at) {
        uint32_t mark = at;
        uint16_t preset = sim::CRC_PRESET;
        if (recording == sim::Recording::MFM) {
            bool synced = true;
            for (unsigned s = 0; s < sim::MFM_SYNC_COUNT && synced; ++s) synced = sim::cellsAt(cells, at + 16 * s) == sim::MFM_SYNC;
            if (!synced) continue;
            mark = at + syncCells;
            if (byteAt(cells, mark) != sim::MARK_ID) continue;
            for (unsigned s = 0; s < sim::MFM_SYNC_COUNT; ++s) preset = sim::crcUpdate(preset, sim::MFM_SYNC_BYTE);
        } else if (sim::cellsAt(cells, at) != FM_ID_MARK_CELLS) {
            continue;
        }
        if (idCrcFails(cells, mark, preset)) {
            // The sector's position is the first sync byte ahead of its mark.
            const uint32_t syncBytes = format.syncBytes;
            const uint32_t byte = at / 16;
            bad.push_back(static_cast<uint16_t>(byte >= syncBytes ? byte - syncBytes : 0));
        }
        at = mark + FIELD_CELLS - 1;
    }
    return bad;
}

bool decodeFluxTrack(const FluxTrack& track, DecodedFluxTrack& decoded, const PllSettings& settings) {
    decoded = DecodedFluxTrack{};
    decoded.cylinder = track.cylinder;
    decoded.head = track.head;
    if (track.revolutionCount() == 0 || !findRate(track.intervals, decoded.rate)) return true;
    TrackCells cells;
    if (!runPll(track, decoded.rate, settings, cells)) return false;
    const sim::Recording recording = decoded.rate.recording;
    for (size_t r = 0; r + 1 < cells.indexCells.size(); ++r) {
        RevolutionSectors revolution;
        const uint32_t first = std::min(cells.indexCells[r], cells.cells.cells);
        const uint32_t next = std::min(std::max(cells.indexCells[r + 1], first), cells.cells.cells);
        revolution.cells = next - first;
        revolution.durationNs = track.revolutionDuration(r);
        const uint32_t overrun = std::min(cells.cells.cells - next, OVERRUN_BYTES * sim::CELLS_PER_BYTE);
        const sim::CellStream part = cellsOf(cells.cells, first, revolution.cells + overrun);
        sim::DecodedTrack found;
        sim::decodeTrack(part, recording, {}, found);
        // Fields that begin past the index are the next revolution's.
        const uint32_t bytes = revolution.cells / sim::CELLS_PER_BYTE;
        for (sim::Sector& s : found.sectors)
            if (s.position < bytes || overrun == 0) revolution.sectors.push_back(std::move(s));
        for (uint16_t p : findBadIdFields(part, recording))
            if (p < bytes) revolution.badIdPositions.push_back(p);
        revolution.formatted = found.formatted || !revolution.badIdPositions.empty();
        decoded.formatted = decoded.formatted || revolution.formatted;
        decoded.revolutions.push_back(std::move(revolution));
    }
    return true;
}

}  // namespace media::flux
