// The ImageDisk (.IMD) codec: files into the diskette model and back.
//
// The reader takes every valid file (all six modes, cylinder and head maps,
// compressed and unavailable records, any sector size, tracks in any order)
// and refuses anything else with one line that names the byte offset and what
// is wrong. The writer keeps what the reader found, so that an image loaded and
// saved keeps every track as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <ctime>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "media/codec_error.h"
#include "media/diskette.h"
#include "media/file_io.h"

namespace media {

// The format version the header line of an image we create names: other
// readers take the word after "IMD " for one.
inline constexpr const char* IMD_FORMAT_VERSION = "1.18";

// How a track's record was written: which maps it had (a map that only
// repeats the track's own cylinder or head is kept too) and, for a track
// without sectors, the size code the record carried.
struct ImdTrackRecord {
    bool cylinderMap = false;
    bool headMap = false;
    uint8_t sizeCode = 1;
};

// What an ImageDisk file holds beyond the diskette. The reader returns it
// beside the diskette and the writer takes it back, so that an image loaded
// and saved unchanged is the same file; a track formatted since it was
// loaded is written as a new one.
struct ImdExtras {
    std::vector<uint8_t> headerText;  // header and comment, up to the 1Ah; empty: a new image

    // By cylinder and side (a record names only the side): a table rather
    // than a map, so that loading an image makes no allocation per track. A
    // track the file did not have keeps the record of a new one.
    ImdTrackRecord& record(uint8_t cylinder, uint8_t head) { return records[slot(cylinder, head)]; }
    const ImdTrackRecord& record(uint8_t cylinder, uint8_t head) const { return records[slot(cylinder, head)]; }

private:
    static constexpr size_t SIDES = 2;
    static constexpr size_t CYLINDERS = 256;
    static size_t slot(uint8_t cylinder, uint8_t head) { return size_t{cylinder} * SIDES + (head & 1); }
    std::array<ImdTrackRecord, CYLINDERS * SIDES> records{};
};

// Parses a whole file. On failure `diskette` and `extras` are left
// unspecified and `error` says where and what.
bool decodeImd(const uint8_t* bytes, size_t size, Diskette& diskette, ImdExtras& extras, CodecError& error);

// The same from a file read a piece at a time, so that the whole file and the
// diskette are never held at once; a read that fails leaves its reason in
// `readFailure` (empty when the file itself is at fault).
bool decodeImdFile(const InputFile& file, Diskette& diskette, ImdExtras& extras, CodecError& error,
                   std::string& readFailure);

// "IMD 1.18: dd/mm/yyyy hh:mm:ss" and CR LF, then `writer` (the writing
// program's name and version) and CR LF as the comment, for an image that
// has no header of its own yet.
std::vector<uint8_t> imdHeaderLine(std::time_t when, std::string_view writer);

// What the writer needs besides the diskette: the extras the file was read
// with (none for a new image), and for a new header its time and writer.
struct ImdSave {
    const ImdExtras& extras;
    std::time_t when;
    std::string_view writer;
};

// The file for `diskette`: its own header text (or a new header line), tracks
// in cylinder order, head 0 before head 1, uniform sectors compressed. False
// with `error` when the model holds something an image cannot record
// (sectors of different sizes on one track, a size code above 6).
bool encodeImd(const Diskette& diskette, const ImdSave& save, std::vector<uint8_t>& file, std::string& error);

// The same file appended to `file` a piece at a time.
bool encodeImdFile(const Diskette& diskette, const ImdSave& save, Replacement& file, std::string& error);

// File level: the error is one line naming the file.
bool loadImdFile(const std::string& path, Diskette& diskette, ImdExtras& extras, std::string& errorLine);
// Writes a temporary file in the same folder and renames it over `path`, so
// that a failed or interrupted save leaves whatever was there untouched. A
// new header is made now.
bool saveImdFile(const std::string& path, const Diskette& diskette, const ImdExtras& extras,
                 std::string_view writer, std::string& errorLine);

}  // namespace media
