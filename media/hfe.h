// The HFE codec: the image files of the USB floppy emulators, which keep each
// track as the cells that pass the head (media/cells.h), into the diskette
// model and back.
//
// The reader takes version 1 (HXCPICFE) and version 3 (HXCHFEV3, whose
// tracks hold opcodes for the index, the bit rate, skipped cells and weak
// cells), finds each track's recording and rate from its marks, and refuses a
// malformed file with one line naming the byte offset and what is wrong. The
// writer makes version 1 files that the emulators play: one bit rate for the
// whole file, each track one revolution long.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "media/cells.h"
#include "media/codec_error.h"
#include "media/diskette.h"

namespace media {

// A file begins with one of these.
inline constexpr char HFE_SIGNATURE_V1[] = "HXCPICFE";
inline constexpr char HFE_SIGNATURE_V3[] = "HXCHFEV3";
constexpr size_t HFE_SIGNATURE_SIZE = sizeof HFE_SIGNATURE_V1 - 1;

// The file is made of 512-byte blocks; the header's 16-bit block numbers and
// track lengths reach no further than this.
constexpr size_t HFE_BLOCK_SIZE = 512;
constexpr size_t HFE_MAX_TRACK_BLOCKS = (UINT16_MAX + HFE_BLOCK_SIZE - 1) / HFE_BLOCK_SIZE;
constexpr size_t HFE_MAX_FILE_SIZE = (UINT16_MAX + HFE_MAX_TRACK_BLOCKS) * HFE_BLOCK_SIZE;


// True when the bytes begin with either signature: the file is HFE, sound or not.
bool isHfe(const uint8_t* bytes, size_t size);

// Where the reader finds a file's bytes: in memory, or a piece at a time
// from an open file (media/image_file.cpp), so that an image of a few MiB need
// not be held whole.
class HfeSource {
public:
    virtual ~HfeSource() = default;
    virtual size_t size() const = 0;
    // `count` bytes from `offset`, within size(); valid until the next read.
    // nullptr when they cannot be read.
    virtual const uint8_t* read(size_t offset, size_t count) = 0;
};

// Parses a whole file. On failure `diskette` is left unspecified and `error`
// says where and what. A track without any mark was never formatted; a
// double-step file, or one of at most MAX_48TPI_CYLINDERS tracks, holds a
// 48-tpi diskette.
bool decodeHfe(HfeSource& source, Diskette& diskette, CodecError& error);
bool decodeHfe(const uint8_t* bytes, size_t size, Diskette& diskette, CodecError& error);

// Where the writer puts a file: in memory, or into a file a track at a time.
class HfeSink {
public:
    virtual ~HfeSink() = default;
    virtual bool append(const uint8_t* bytes, size_t count) = 0;
    // Over bytes appended before.
    virtual bool overwrite(size_t offset, const uint8_t* bytes, size_t count) = 0;
};

// The version 1 file for `diskette`. False with `error` when the model holds
// something the file cannot record (a track longer than a track of the file
// holds, cylinder 255, a sector whose data are not its size, a rate the
// file cannot carry), or the sink fails. A side in `recorded` is written as
// its cells instead of its sectors laid out anew (the side's track in
// `diskette` still gives the recording and rate), the track as long as they
// are; the cells that make it whole bytes, and as long as the other side,
// go in at its seam.
bool encodeHfe(const Diskette& diskette, HfeSink& sink, std::string& error, const RecordedTracks& recorded = {});
bool encodeHfe(const Diskette& diskette, std::vector<uint8_t>& file, std::string& error,
               const RecordedTracks& recorded = {});

}  // namespace media
