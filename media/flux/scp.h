// The SCP flux image, after the public description of the format (version
// 2.x) that the capture board's maker publishes.
//
// Little-endian unless said. A 16-byte header: "SCP", version, disk type,
// revolutions per track, start and end track, flags, cell encoding (0:
// 16-bit), heads (0 both, 1 side 0 only, 2 side 1 only), resolution (a tick
// is 25 ns x (value + 1)), and a 32-bit sum of every byte from 10h to the end
// of the file. At 10h a table of 168 offsets of track headers (track =
// cylinder x 2 + head; 0: absent). A track header: "TRK", its number, and
// per revolution its duration in ticks, its count of flux values and the
// offset of those from the header. Flux values are 16-bit big-endian ticks;
// 0000h adds 65,536 to the next. After the tracks a timestamp and, with flag
// bit 5, an extension footer, neither needed to read the flux.
//
// Liberal where writers differ: a table that stops at the first track
// header, one-sided files numbered by cylinder or by cylinder x 2, a sum
// that does not match (a warning), revolutions with no flux (skipped), a
// revolution's duration left 0 (its flux times it).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "media/flux/flux.h"

namespace media::flux::scp {

inline constexpr char SIGNATURE[] = "SCP";
inline constexpr char TRACK_SIGNATURE[] = "TRK";
constexpr size_t SIGNATURE_SIZE = 3;
constexpr size_t HEADER_SIZE = 0x10;
constexpr size_t REVOLUTIONS_AT = 0x05;
constexpr size_t FLAGS_AT = 0x08;
constexpr size_t CELL_ENCODING_AT = 0x09;
constexpr size_t HEADS_AT = 0x0A;
constexpr size_t RESOLUTION_AT = 0x0B;
constexpr size_t CHECKSUM_AT = 0x0C;
constexpr size_t TABLE_AT = 0x10;
constexpr size_t TABLE_ENTRIES = 168;
constexpr size_t TRACK_HEADER_SIZE = 4;  // "TRK" and the track number
constexpr size_t REVOLUTION_ENTRY_SIZE = 12;
constexpr size_t MAX_REVOLUTIONS = 32;
constexpr uint32_t TICK_NS = 25;
constexpr uint32_t OVERFLOW_TICKS = 65536;  // what a flux value of 0000h adds
constexpr uint8_t CELL_ENCODING_16 = 0;
constexpr uint8_t HEADS_BOTH = 0;
constexpr uint8_t HEADS_SIDE_0 = 1;
constexpr uint8_t HEADS_SIDE_1 = 2;
constexpr uint8_t FLAG_FOOTER = 0x20;

bool isScp(const uint8_t* bytes, size_t size);
std::unique_ptr<FluxReader> open(std::unique_ptr<ByteSource> source, FluxError& error);

}  // namespace media::flux::scp
