#include "media/cells.h"

#include <algorithm>
#include <cstring>

#include "media/packed_cells.h"

namespace media {
namespace {

using namespace packed_cells;

// Stretching and squeezing by factors of 2 and 4.
constexpr auto SPREAD_2 = tableOf<uint16_t, 256>([](size_t i) {
    uint16_t out = 0;
    for (int b = 0; b < 8; ++b) out = static_cast<uint16_t>(out | ((i >> b) & 1) << (2 * b));
    return out;
});
constexpr auto SPREAD_4 = tableOf<uint32_t, 256>([](size_t i) {
    uint32_t out = 0;
    for (int b = 0; b < 8; ++b) out |= static_cast<uint32_t>((i >> b) & 1) << (4 * b);
    return out;
});
constexpr auto SQUEEZE_2 = tableOf<uint8_t, 256>([](size_t i) {
    uint8_t out = 0;
    for (int b = 0; b < 4; ++b) out = static_cast<uint8_t>(out | (((i >> (2 * b)) & 3) ? 1 : 0) << b);
    return out;
});
constexpr auto SQUEEZE_4 = tableOf<uint8_t, 256>([](size_t i) {
    return static_cast<uint8_t>(((i & 0x0F) ? 1 : 0) | ((i & 0xF0) ? 2 : 0));
});

}  // namespace

void stretchCells(const CellStream& in, unsigned factor, CellStream& out) {
    out.cells = in.cells * factor;
    out.bytes.resize(in.bytes.size() * factor);
    uint8_t* p = out.bytes.data();
    for (uint8_t b : in.bytes) {
        if (factor == 1) {
            *p++ = b;
        } else if (factor == 2) {
            *p++ = static_cast<uint8_t>(SPREAD_2[b]);
            *p++ = static_cast<uint8_t>(SPREAD_2[b] >> 8);
        } else {
            for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(SPREAD_4[b] >> (8 * i));
        }
    }
}

void squeezeCells(const CellStream& in, unsigned factor, CellStream& out) {
    if (factor == 1) {
        out = in;
        return;
    }
    out.cells = in.cells / factor;
    out.bytes.assign((out.cells + 7) / 8, 0);
    const size_t inBytes = in.bytes.size();
    auto at = [&](size_t i) -> uint8_t { return i < inBytes ? in.bytes[i] : 0; };
    for (size_t o = 0; o < out.bytes.size(); ++o) {
        const size_t i = o * factor;
        out.bytes[o] = factor == 2 ? static_cast<uint8_t>(SQUEEZE_2[at(i)] | SQUEEZE_2[at(i + 1)] << 4)
                                   : static_cast<uint8_t>(SQUEEZE_4[at(i)] | SQUEEZE_4[at(i + 1)] << 2 |
                                                          SQUEEZE_4[at(i + 2)] << 4 |
                                                          SQUEEZE_4[at(i + 3)] << 6);
    }
    // Cells past the last whole group are not cells of the track.
    if (out.cells & 7) out.bytes.back() &= static_cast<uint8_t>((1u << (out.cells & 7)) - 1);
}

namespace {
// Whole bytes of cells from cell `from` into bytes of their own: each from
// two source bytes, no byte read past the last cell's.
void copyToWholeBytes(const uint8_t* source, uint32_t from, uint8_t* target, uint32_t bytes) {
    const uint8_t* p = source + from / 8;
    const unsigned shift = from & 7;
    if (shift == 0) {
        std::memcpy(target, p, bytes);
        return;
    }
    if (bytes == 0) return;
    // The last byte may take its high cells from the byte after the last
    // one the copy needs; it is done apart.
    for (uint32_t i = 0; i + 1 < bytes; ++i)
        target[i] = static_cast<uint8_t>(p[i] >> shift | p[i + 1] << (CELLS_PER_STREAM_BYTE - shift));
    target[bytes - 1] = static_cast<uint8_t>(getCells(source, from + (bytes - 1) * CELLS_PER_STREAM_BYTE, CELLS_PER_STREAM_BYTE));
}
}  // namespace

void copyCells(const uint8_t* source, uint32_t from, uint8_t* target, uint32_t to, uint32_t count) {
    if ((to & 7) == 0 && count >= CELLS_PER_STREAM_BYTE) {
        const uint32_t whole = count & ~7u;
        copyToWholeBytes(source, from, target + to / 8, whole / 8);
        from += whole;
        to += whole;
        count -= whole;
    }
    while (count) {
        const unsigned n = std::min<uint32_t>(count, CELLS_PER_STREAM_BYTE);
        putCells(target, to, n, getCells(source, from, n));
        from += n;
        to += n;
        count -= n;
    }
}

uint16_t cellsAt(const CellStream& cells, uint32_t at) {
    const uint32_t low = getCells(cells.bytes.data(), at, 8);
    const uint32_t high = getCells(cells.bytes.data(), at + 8, 8);
    return packed(static_cast<uint16_t>(low | high << 8));
}

uint32_t repeatPeriod(const CellStream& cells, uint32_t first, uint32_t guess, uint32_t slack) {
    // A few hundred bytes of a recording tell one alignment from another,
    // but for a stretch of one filler repeated.
    constexpr uint32_t COMPARED_CELLS = 4096;
    constexpr unsigned STEP = CELLS_PER_STREAM_BYTE;
    if (guess <= slack || uint64_t{first} + guess + slack + COMPARED_CELLS + STEP > cells.cells) return guess;
    uint32_t best = guess, bestAlike = 0;
    for (uint32_t off = 0; off <= 2 * slack; ++off) {
        // 0, +1, -1, +2, -2 ...: on a tie, the nearest to the guess.
        const uint32_t period = off % 2 ? guess + (off + 1) / 2 : guess - off / 2;
        uint32_t alike = 0;
        for (uint32_t i = 0; i < COMPARED_CELLS; i += STEP) {
            const uint32_t a = getCells(cells.bytes.data(), first + i, STEP);
            const uint32_t b = getCells(cells.bytes.data(), first + period + i, STEP);
            alike += STEP - static_cast<uint32_t>(__builtin_popcount(a ^ b));
        }
        if (alike > bestAlike) best = period, bestAlike = alike;
    }
    return best;
}

}  // namespace media
