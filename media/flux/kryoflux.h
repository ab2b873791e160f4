// KryoFlux stream files, after the device maker's public "KryoFlux stream
// protocol" document: not a container but the bytes the device sends while
// it samples one track side, one file per side named NAMEcc.h.raw (cc the
// cylinder, h the head).
//
// Byte codes: 00h-07h Flux2 (the code x 256 + the next byte), 08h Nop1,
// 09h Nop2, 0Ah Nop3 (one, two, three bytes skipped), 0Bh Ovl16 (65,536
// added to the next flux value), 0Ch Flux3 (the next two bytes, big-endian),
// 0Dh an out-of-band block (type, 16-bit size, payload), 0Eh-FFh Flux1 (the
// byte). Out-of-band types: 1 stream info (stream position, transfer time),
// 2 index (stream position, sample counter, index counter), 3 stream end
// (stream position, result), 4 KFInfo (text; its sck= and ick= give the
// clocks), 0Dh end of file. The stream position counts the stream's own
// bytes, not the out-of-band blocks; an index names the position of the
// flux value it falls in, its sample counter the samples from the last
// transition to the pulse. A stream info or stream end whose position is not
// the count is a damaged file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "media/flux/flux.h"

namespace media::flux::kryoflux {

// The sample clock is 18,432,000 x 73 / 14 / 4 Hz unless KFInfo says otherwise.
constexpr double DEFAULT_SAMPLE_CLOCK = 18'432'000.0 * 73 / 14 / 4;
constexpr double DEFAULT_INDEX_CLOCK = DEFAULT_SAMPLE_CLOCK / 8;

constexpr uint8_t FLUX2_LAST = 0x07;
constexpr uint8_t NOP1 = 0x08;
constexpr uint8_t NOP2 = 0x09;
constexpr uint8_t NOP3 = 0x0A;
constexpr uint8_t OVL16 = 0x0B;
constexpr uint8_t FLUX3 = 0x0C;
constexpr uint8_t OOB = 0x0D;
constexpr uint8_t FLUX1_FIRST = 0x0E;
constexpr uint32_t OVERFLOW_SAMPLES = 65536;

constexpr uint8_t OOB_STREAM_INFO = 0x01;
constexpr uint8_t OOB_INDEX = 0x02;
constexpr uint8_t OOB_STREAM_END = 0x03;
constexpr uint8_t OOB_KFINFO = 0x04;
constexpr uint8_t OOB_EOF = 0x0D;
constexpr size_t OOB_HEADER_SIZE = 4;  // 0Dh, type, 16-bit size
constexpr size_t STREAM_INFO_SIZE = 8;
constexpr size_t INDEX_SIZE = 12;
constexpr size_t STREAM_END_SIZE = 8;
constexpr uint32_t STREAM_END_OK = 0;

// A stream file of one side: the file's sides larger than this are refused.
constexpr uint64_t MAX_STREAM_FILE_SIZE = uint64_t{64} << 20;

// True when the bytes open as a stream does: with an out-of-band block of a known type.
bool isStream(const uint8_t* bytes, size_t size);

// One file's flux. False with `error` (its offset in the file) when malformed.
bool decodeStream(ByteSource& source, FluxTrack& track, FluxError& error);

// A set of stream files: the files of `path`'s set (NAMEcc.h.raw beside it),
// or of the one set in the folder `path`. A file named otherwise is a set
// of one track side, cylinder 0 head 0.
std::unique_ptr<FluxReader> open(const std::string& path, FluxError& error);

// NAMEcc.h.raw: false when `file` (a name without its folder) is not one.
bool parseStreamName(const std::string& file, std::string& name, unsigned& cylinder, unsigned& head);

}  // namespace media::flux::kryoflux
