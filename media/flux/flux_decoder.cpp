#include "media/flux/flux_decoder.h"

#include <algorithm>
#include <array>

#include "core/address_marks.h"
#include "media/cells.h"
#include "media/crc.h"
#include "media/track_decoder.h"
#include "media/track_encoder.h"
#include "media/track_layout.h"

namespace media::flux {

namespace {

// Cells of the next revolution read with this one, so that a sector that
// crosses the index is whole: first enough for a sector of 1024 bytes, then,
// when a sector found runs further, as far as it runs.
constexpr uint32_t OVERRUN_BYTES = 1200;
constexpr uint32_t OVERRUN_SLACK_BYTES = 16;

constexpr uint16_t FM_ID_MARK_CELLS = media::fmCells(MARK_ID, media::FM_MARK_CLOCK);

media::CellStream cellsOf(const media::CellStream& all, uint32_t first, uint32_t count) {
    media::CellStream part;
    part.cells = count;
    part.bytes.assign((count + 7) / 8 + 1, 0);
    media::copyCells(all.bytes.data(), first, part.bytes.data(), 0, count);
    part.bytes.resize((count + 7) / 8);
    return part;
}

// The bytes of the field from cell `at`, data cells only.
uint8_t byteAt(const media::CellStream& cells, uint32_t at) {
    const uint16_t c = media::cellsAt(cells, at);
    uint8_t b = 0;
    for (int bit = 7; bit >= 0; --bit) b = static_cast<uint8_t>(b << 1 | ((c >> (2 * bit)) & 1));
    return b;
}

// A bad ID CRC, checked from the mark's first cell (`mark`) over the ID's bytes.
bool idCrcFails(const media::CellStream& cells, uint32_t mark, uint16_t preset) {
    uint16_t crc = preset;
    for (unsigned i = 0; i < 1 + media::ID_BYTES; ++i) crc = media::crcUpdate(crc, byteAt(cells, mark + i * 16));
    const uint32_t crcAt = mark + (1 + media::ID_BYTES) * 16;
    const uint16_t recorded = static_cast<uint16_t>(byteAt(cells, crcAt) << 8 | byteAt(cells, crcAt + 16));
    return crc != recorded;
}

// A byte of cells with its first cell in the top bit.
constexpr auto REVERSED = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (b >> bit & 1) table[b] |= static_cast<uint8_t>(0x80 >> bit);
    return table;
}();

// A 16-cell pattern that ends at cell k of a stream byte covers the whole
// byte before it, as bits k + 1 to k + 8 of the pattern: for each value of
// that byte, the k at which the pattern may end (a pass over most of a
// track tries none).
constexpr std::array<uint8_t, 256> candidatesOf(uint16_t pattern) {
    std::array<uint8_t, 256> table{};
    for (unsigned k = 0; k < 8; ++k) table[(pattern >> (k + 1)) & 0xFF] |= static_cast<uint8_t>(1u << k);
    return table;
}
constexpr auto MFM_CANDIDATES = candidatesOf(media::MFM_SYNC);
constexpr auto FM_CANDIDATES = candidatesOf(FM_ID_MARK_CELLS);

// An ID field from its mark: listed by its sector's position (the first
// sync byte ahead of the mark) when its CRC fails.
void noteIfBad(const media::CellStream& cells, uint32_t mark, uint16_t preset, const media::TrackFormat& format,
               std::vector<uint16_t>& bad) {
    if (!idCrcFails(cells, mark, preset)) return;
    const uint32_t ahead = format.syncBytes + format.markSyncs;
    const uint32_t byte = mark / media::CELLS_PER_BYTE;
    bad.push_back(static_cast<uint16_t>(byte >= ahead ? byte - ahead : 0));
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

}  // namespace

std::vector<uint16_t> findBadIdFields(const media::CellStream& cells, media::Recording recording) {
    std::vector<uint16_t> bad;
    constexpr uint32_t FIELD_CELLS = (1 + media::ID_BYTES + media::CRC_SIZE) * media::CELLS_PER_BYTE;
    const bool mfm = recording == media::Recording::MFM;
    const media::TrackFormat& format = media::formatOf(recording);
    const uint16_t pattern = mfm ? media::MFM_SYNC : FM_ID_MARK_CELLS;
    // The cells so far, the latest in bit 0 (the order cellsAt gives them),
    // a stream byte at a time; then each of its eight cells' windows.
    uint32_t window = 0;
    uint32_t syncs = 0, lastSyncEnd = 0;
    const std::array<uint8_t, 256>& candidates = mfm ? MFM_CANDIDATES : FM_CANDIDATES;
    for (uint32_t byte = 0; byte < cells.bytes.size(); ++byte) {
        window = window << 8 | REVERSED[cells.bytes[byte]];
        const uint8_t ends = candidates[(window >> 8) & 0xFF];
        if (!ends) continue;
        for (uint32_t k = 0; k < 8; ++k) {
            if (!(ends >> k & 1) || static_cast<uint16_t>(window >> (7 - k)) != pattern) continue;
            const uint32_t i = byte * 8 + k;  // the pattern's last cell
            if (i < media::CELLS_PER_BYTE - 1 || i >= cells.cells) continue;
            uint32_t mark = i + 1;
            uint16_t preset = media::CRC_PRESET;
            if (mfm) {
                syncs = syncs && i == lastSyncEnd + media::CELLS_PER_BYTE ? syncs + 1 : 1;
                lastSyncEnd = i;
                if (syncs < media::MFM_SYNC_COUNT || mark + FIELD_CELLS > cells.cells || byteAt(cells, mark) != MARK_ID)
                    continue;
                for (unsigned s = 0; s < media::MFM_SYNC_COUNT; ++s) preset = media::crcUpdate(preset, media::MFM_SYNC_BYTE);
            } else {
                mark = i + 1 - media::CELLS_PER_BYTE;
                if (mark + FIELD_CELLS > cells.cells) continue;
            }
            noteIfBad(cells, mark, preset, format, bad);
        }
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
    const media::Recording recording = decoded.rate.recording;
    for (size_t r = 0; r + 1 < cells.indexCells.size(); ++r) {
        RevolutionSectors revolution;
        const uint32_t first = std::min(cells.indexCells[r], cells.cells.cells);
        const uint32_t next = std::min(std::max(cells.indexCells[r + 1], first), cells.cells.cells);
        revolution.cells = next - first;
        if (revolution.cells > MAX_REVOLUTION_CELLS) return false;
        revolution.durationNs = track.revolutionDuration(r);
        const uint32_t rest = cells.cells.cells - next;
        const uint32_t bytes = revolution.cells / media::CELLS_PER_BYTE;
        uint32_t overrun = std::min(rest, OVERRUN_BYTES * media::CELLS_PER_BYTE);
        media::CellStream part = cellsOf(cells.cells, first, revolution.cells + overrun);
        media::DecodedTrack found;
        media::decodeTrack(part, recording, {}, found);
        const uint32_t reach = reachOf(found, recording, bytes) * media::CELLS_PER_BYTE;
        if (reach > revolution.cells + overrun && overrun < rest) {
            overrun = std::min(rest, reach - revolution.cells);
            part = cellsOf(cells.cells, first, revolution.cells + overrun);
            media::decodeTrack(part, recording, {}, found);
        }
        // Fields that begin past the index are the next revolution's.
        for (media::Sector& s : found.sectors)
            if (s.position < bytes || overrun == 0) revolution.sectors.push_back(std::move(s));
        for (uint16_t p : findBadIdFields(part, recording))
            if (p < bytes) revolution.badIdPositions.push_back(p);
        revolution.formatted = found.formatted || !revolution.badIdPositions.empty();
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
