// The CRC of the ID and data fields of a track, FM and MFM alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace media {

// CRC-CCITT as the controller keeps it: polynomial x^16 + x^12 + x^5 + 1,
// preset FFFFh, each byte most significant bit first; recorded high byte
// first. In MFM it covers the three sync bytes, the mark and the field; in
// FM the mark and the field.
constexpr uint16_t CRC_POLYNOMIAL = 0x1021;
constexpr uint16_t CRC_PRESET = 0xFFFF;

constexpr uint16_t crcUpdate(uint16_t crc, uint8_t byte) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ CRC_POLYNOMIAL : crc << 1);
    return crc;
}
// The same through a table, for whole fields.
uint16_t crcCcitt(uint16_t crc, const uint8_t* bytes, size_t count);

// The table-driven steps the cell codec's loops take inline: one byte, and
// two bytes at once.
namespace crc_tables {

constexpr size_t BYTE_STEPS = 256;
struct ByteSteps {
    uint16_t of[BYTE_STEPS];
};
constexpr ByteSteps byteSteps() {
    ByteSteps steps{};
    for (size_t i = 0; i < BYTE_STEPS; ++i) steps.of[i] = crcUpdate(0, static_cast<uint8_t>(i));
    return steps;
}
inline constexpr ByteSteps CRC_TABLE = byteSteps();

// Two bytes at a time: the register holds 16 bits, so once two bytes have
// passed, it is wholly what two bytes of 0 make of the register xor those
// two bytes (the first in the high half). Kept in the program (128 KiB)
// rather than made when it runs, which would cost more than it saves.
constexpr size_t CRC_PAIR_COUNT = 65536;
struct CrcPairs {
    uint16_t of[CRC_PAIR_COUNT];
};
// Row by row, with the first byte's step shared by its row, so that making
// it stays within what compilers allow a constant's making.
constexpr CrcPairs crcPairs() {
    CrcPairs pairs{};
    for (unsigned first = 0; first < 256; ++first) {
        const uint16_t step = CRC_TABLE.of[first];
        const uint16_t high = static_cast<uint16_t>(step << 8);
        const unsigned carried = step >> 8;
        uint16_t* row = pairs.of + (first << 8);
        for (unsigned second = 0; second < 256; ++second) row[second] = high ^ CRC_TABLE.of[second ^ carried];
    }
    return pairs;
}
inline constexpr CrcPairs CRC_PAIRS = crcPairs();
static_assert(CRC_PAIRS.of[0x1234] == crcUpdate(crcUpdate(0, 0x12), 0x34));

}  // namespace crc_tables

inline uint16_t crcByte(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(crc << 8 ^ crc_tables::CRC_TABLE.of[(crc >> 8 ^ byte) & 0xFF]);
}
// Two bytes given as one word, the first in the high half.
inline uint16_t crcWord(uint16_t crc, uint16_t word) { return crc_tables::CRC_PAIRS.of[crc ^ word]; }
inline uint16_t crcPair(uint16_t crc, uint8_t first, uint8_t second) {
    return crcWord(crc, static_cast<uint16_t>(first << 8 | second));
}

}  // namespace media
