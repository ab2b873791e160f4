#include "media/flux/flux_decoder.h"

#include <algorithm>

#include "media/cells.h"
#include "media/track_decoder.h"
#include "media/track_layout.h"

namespace media::flux {

namespace {

// Cells of the next revolution read with this one, so that a sector that
// crosses the index is whole: first enough for a sector of 1024 bytes, then,
// when a sector found runs further, as far as it runs.
constexpr uint32_t OVERRUN_BYTES = 1200;
constexpr uint32_t OVERRUN_SLACK_BYTES = 16;
// An index pulse falls anywhere in a cell, and jitter moves the cells about
// it: a turn's cells from one index to the next may be a cell or two off
// the turn's own count, which a track kept as cells, looped, must not be.
constexpr uint32_t INDEX_SLACK_CELLS = 4;

media::CellStream cellsOf(const media::CellStream& all, uint32_t first, uint32_t count) {
    media::CellStream part;
    part.cells = count;
    part.bytes.assign((count + 7) / 8 + 1, 0);
    media::copyCells(all.bytes.data(), first, part.bytes.data(), 0, count);
    part.bytes.resize((count + 7) / 8);
    return part;
}

// Bytes from the index to the end of the last data field of a sector that
// begins before `bytes`.
uint32_t reachOf(const media::DecodedTrack& found, media::Recording recording, uint32_t bytes) {
    uint32_t reach = 0;
    for (const media::Sector& s : found.sectors)
        if (s.position < bytes)
            reach = std::max(reach, s.position + media::sectorRecordLength(media::layoutOf(recording), s) + OVERRUN_SLACK_BYTES);
    return reach;
}

// A field whose sync bytes begin before the index and whose mark comes
// after it is met twice in a revolution's cells: at their start (the sync
// cut short, but enough of it) and again after the index. The copy at the
// start is the one this revolution holds.
bool metAtTheStart(const media::DecodedTrack& found, const media::Sector& s, media::Recording recording,
                   uint32_t bytes) {
    const media::TrackFormat& format = media::formatOf(recording);
    const uint32_t markOffset = uint32_t{format.syncBytes} + format.markSyncs;
    if (s.position + markOffset < bytes) return false;
    for (const media::Sector& t : found.sectors)
        if (&t != &s && t.position < markOffset && media::sameIdField(t, s) &&
            t.idState == s.idState)
            return true;
    return false;
}

}  // namespace

bool decodeFluxTrack(const FluxTrack& track, DecodedFluxTrack& decoded, const PllSettings& settings,
                     KeepCells keep) {
    decoded = DecodedFluxTrack{};
    decoded.cylinder = track.cylinder;
    decoded.head = track.head;
    if (track.revolutionCount() == 0 || !findRate(track.intervals, decoded.rate)) return true;
    TrackCells cells;
    if (!runPll(track, decoded.rate, settings, cells)) return false;
    const media::Recording recording = decoded.rate.recording;
    for (size_t r = 0; r + 1 < cells.indexCells.size(); ++r) {
        RevolutionSectors revolution;
        const uint32_t first = std::min(cells.indexCells[r], cells.cells.cells);
        const uint32_t next = std::min(std::max(cells.indexCells[r + 1], first), cells.cells.cells);
        revolution.cells = next - first;
        if (revolution.cells > MAX_REVOLUTION_CELLS) return false;
        revolution.durationNs = track.revolutionDuration(r);
        if (keep == KeepCells::Yes) {
            const uint32_t turn = media::repeatPeriod(cells.cells, first, revolution.cells, INDEX_SLACK_CELLS);
            revolution.recorded = cellsOf(cells.cells, first, turn);
        }
        const uint32_t rest = cells.cells.cells - next;
        const uint32_t bytes = revolution.cells / media::CELLS_PER_BYTE;
        uint32_t overrun = std::min(rest, OVERRUN_BYTES * media::CELLS_PER_BYTE);
        media::CellStream part = cellsOf(cells.cells, first, revolution.cells + overrun);
        media::DecodedTrack found;
        media::decodeTrack(part, recording, {}, found);
        const uint32_t reach = reachOf(found, recording, bytes) * media::CELLS_PER_BYTE;
        if (reach > revolution.cells + overrun) {
            // The capture ends before a field that crosses the index does:
            // the turn alone, read as the loop it is, holds the rest of it
            // at its start, as it does when no flux follows at all.
            overrun = reach - revolution.cells <= rest ? reach - revolution.cells : 0;
            part = cellsOf(cells.cells, first, revolution.cells + overrun);
            media::decodeTrack(part, recording, {}, found);
        }
        // Fields that begin past the index are the next revolution's. An ID
        // whose CRC fails is among them, as the drive must meet it.
        std::vector<bool> kept(found.sectors.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const media::Sector& s = found.sectors[i];
            kept[i] = overrun == 0 || (s.position < bytes && !metAtTheStart(found, s, recording, bytes));
        }
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i]) revolution.sectors.push_back(std::move(found.sectors[i]));
        revolution.formatted = found.formatted;
        decoded.formatted = decoded.formatted || revolution.formatted;
        decoded.revolutions.push_back(std::move(revolution));
    }
    return true;
}

media::Track trackOf(const DecodedFluxTrack& decoded, size_t r) {
    media::Track track;
    track.cylinder = decoded.cylinder;
    track.head = decoded.head;
    track.recording = decoded.rate.recording;
    track.rate = decoded.rate.rate;
    track.sectors = decoded.revolutions[r].sectors;
    return track;
}

}  // namespace media::flux
