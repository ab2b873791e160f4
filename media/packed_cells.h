// The cell codec's own view of a packed cell stream (media/cells.h): cells
// eight to a byte, the first in bit 0, and the marks and tables its encoder
// and decoder share. Not for users of the codec.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <bit>

#include "media/cells.h"
#include "media/crc.h"
#include "media/track_layout.h"

namespace media::packed_cells {

constexpr unsigned CELLS_PER_STREAM_BYTE = 8;
constexpr unsigned STREAM_BYTES_PER_BYTE = CELLS_PER_BYTE / CELLS_PER_STREAM_BYTE;
// A packed word repeated four times in a 64-bit word.
constexpr uint64_t FOUR_WORDS = 0x0001000100010001;

// The 16 cells of a byte as a packed stream holds them: first cell in bit 0.
constexpr uint16_t packed(uint16_t cells) {
    uint16_t out = 0;
    for (int i = 0; i < 16; ++i) out = static_cast<uint16_t>(out | ((cells >> (15 - i)) & 1) << i);
    return out;
}

template <typename T, size_t N, typename F>
constexpr std::array<T, N> tableOf(F f) {
    std::array<T, N> table{};
    for (size_t i = 0; i < N; ++i) table[i] = f(i);
    return table;
}

// The CRC once the three MFM sync bytes have passed.
constexpr uint16_t crcAfterSync() {
    uint16_t crc = CRC_PRESET;
    for (unsigned i = 0; i < MFM_SYNC_COUNT; ++i) crc = crcUpdate(crc, MFM_SYNC_BYTE);
    return crc;
}
constexpr uint16_t CRC_AFTER_SYNC = crcAfterSync();

// A word loaded from the stream, in the host's order, as the stream means it.
inline uint64_t littleEndian(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return word;
    return __builtin_bswap64(word);
}
inline uint32_t littleEndian32(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) return word;
    return __builtin_bswap32(word);
}

// Four bytes, the first in the high bits.
inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

constexpr unsigned cellOf(const uint8_t* bytes, uint32_t at) { return (bytes[at >> 3] >> (at & 7)) & 1; }

// Up to 8 cells from `at`, the first in bit 0.
inline uint32_t getCells(const uint8_t* bytes, uint32_t at, unsigned count) {
    const unsigned shift = at & 7;
    uint32_t value = bytes[at >> 3] >> shift;
    if (shift + count > CELLS_PER_STREAM_BYTE) value |= uint32_t{bytes[(at >> 3) + 1]} << (8 - shift);
    return value & ((1u << count) - 1);
}

inline void putCells(uint8_t* bytes, uint32_t at, unsigned count, uint32_t value) {
    const unsigned shift = at & 7;
    const uint32_t mask = ((1u << count) - 1) << shift;
    const uint32_t bits = value << shift;
    uint8_t* p = bytes + (at >> 3);
    p[0] = static_cast<uint8_t>((p[0] & ~mask) | (bits & mask));
    if (shift + count > CELLS_PER_STREAM_BYTE)
        p[1] = static_cast<uint8_t>((p[1] & ~(mask >> 8)) | ((bits & mask) >> 8));
}

// The marks of each recording, in the order the decoder names them.
enum MfmMark { MFM_FOUND_SYNC, MFM_FOUND_INDEX_SYNC };
enum FmMark { FM_FOUND_ID, FM_FOUND_DATA, FM_FOUND_DELETED, FM_FOUND_INDEX };

constexpr std::array<uint16_t, 2> MFM_MARKS = {MFM_SYNC, MFM_INDEX_SYNC};
constexpr std::array<uint16_t, 4> FM_MARKS = {
    fmCells(MARK_ID, FM_MARK_CLOCK), fmCells(MARK_DATA, FM_MARK_CLOCK),
    fmCells(MARK_DELETED_DATA, FM_MARK_CLOCK), fmCells(MARK_INDEX, FM_INDEX_CLOCK)};
// The same as a packed stream holds them.
template <size_t N>
constexpr std::array<uint16_t, N> packedAll(const std::array<uint16_t, N>& marks) {
    std::array<uint16_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = packed(marks[i]);
    return out;
}
constexpr auto MFM_MARKS_PACKED = packedAll(MFM_MARKS);
constexpr auto FM_MARKS_PACKED = packedAll(FM_MARKS);

}  // namespace media::packed_cells
