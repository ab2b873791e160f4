// The MAME floppy image (.mfi), after the description at the top of
// MAME's src/lib/formats/mfi_dsk.cpp.
//
// All values 32-bit little-endian. A header: the 16-byte signature
// "MAMEFLOPPYIMAGE\0", the cylinder count (its top two bits the resolution:
// whole, half or quarter tracks), the head count, the form factor and the
// variant. Then per track position (cylinders at that resolution) and head:
// the offset of its data, the compressed size, the uncompressed size (both 0:
// unformatted) and the write-splice position. Each track's data is zlib's
// "compress" of 32-bit words: bits 0-27 the distance from the previous
// word's position (from 0), bits 28-31 the kind: 0 a flux transition, 1 the
// start of a non-magnetised zone, 2 of a damaged zone, 3 the end of a zone.
// Positions are in 1/200,000,000 of a turn from the index, which is a
// nanosecond at 300 rpm; a track is one revolution.
//
// The older signature "MESSFLOPPYIMAGE" held cells in another layout and
// is refused by name. Only whole tracks are read: a half- or quarter-track
// file gives its whole-track positions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "media/flux/flux.h"

namespace media::flux::mfi {

inline constexpr char SIGNATURE[] = "MAMEFLOPPYIMAGE";  // with its \0, 16 bytes
inline constexpr char OLD_SIGNATURE[] = "MESSFLOPPYIMAGE";
constexpr size_t SIGNATURE_SIZE = 16;
constexpr size_t HEADER_SIZE = 32;
constexpr size_t CYLINDERS_AT = 16;
constexpr size_t HEADS_AT = 20;
constexpr size_t ENTRY_SIZE = 16;
constexpr uint32_t RESOLUTION_SHIFT = 30;
constexpr uint32_t CYLINDER_MASK = 0x3FFFFFFF;
constexpr uint32_t MAX_RESOLUTION = 2;  // quarter tracks
constexpr uint32_t MAX_CYLINDERS = 84;
constexpr uint32_t MAX_HEADS = 2;
constexpr uint32_t TIME_MASK = 0x0FFFFFFF;
constexpr uint32_t KIND_SHIFT = 28;
constexpr uint32_t MG_F = 0;  // flux transition
constexpr uint32_t MG_N = 1;  // non-magnetised zone begins
constexpr uint32_t MG_D = 2;  // damaged zone begins
constexpr uint32_t MG_E = 3;  // the zone ends
constexpr uint32_t TURN = 200'000'000;  // positions in a revolution
constexpr uint64_t TURN_NS = 200'000'000;  // at 300 rpm
// No track of a diskette holds more transitions than a turn of 500 ns cells.
constexpr uint32_t MAX_TRACK_WORDS = TURN / 500 * 2;

bool isMfi(const uint8_t* bytes, size_t size);
std::unique_ptr<FluxReader> open(std::unique_ptr<ByteSource> source, FluxError& error);

}  // namespace media::flux::mfi
