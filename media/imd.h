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
#include <string>
#include <vector>

#include "media/diskette.h"
#include "media/file_io.h"

namespace media {

// The format version the header line of an image we create names: other
// readers take the word after "IMD " for one.
inline constexpr const char* IMD_FORMAT_VERSION = "1.18";
// The comment of an image we create names its writer.
#ifndef VD_VERSION
#error "VD_VERSION comes from the build"
#endif
// The comment line of a new image: the package and its one version.
inline constexpr const char* IMD_WRITER_VERSION = "vdtools " VD_VERSION;

// An image of more cylinders than this is a 96-tpi diskette.
inline constexpr unsigned IMD_MAX_48TPI_CYLINDERS = 42;

struct ImdError {
    size_t offset = 0;  // byte of the file where the fault lies
    std::string what;
};

// Parses a whole file. On failure `diskette` is left unspecified and `error`
// says where and what.
bool decodeImd(const uint8_t* bytes, size_t size, Diskette& diskette, ImdError& error);

// The same from a file read a piece at a time, so that the whole file and the
// diskette are never held at once; a read that fails leaves its reason in
// `readFailure` (empty when the file itself is at fault).
bool decodeImdFile(const InputFile& file, Diskette& diskette, ImdError& error, std::string& readFailure);

// "IMD 1.18: dd/mm/yyyy hh:mm:ss" and CR LF, then the writer's name and
// version and CR LF as the comment, for an image that has no header of its own yet.
std::vector<uint8_t> imdHeaderLine(std::time_t when);

// The file for `diskette`: its own header text (or a new header line made at
// `when`), tracks in cylinder order, head 0 before head 1, uniform sectors
// compressed. False with `error` when the model holds something an image
// cannot record (sectors of different sizes on one track, a size code above 6).
bool encodeImd(const Diskette& diskette, std::time_t when, std::vector<uint8_t>& file,
               std::string& error);

// The same file appended to `file` a piece at a time.
bool encodeImdFile(const Diskette& diskette, std::time_t when, Replacement& file, std::string& error);

// File level: the error is one line naming the file.
bool loadImdFile(const std::string& path, Diskette& diskette, std::string& errorLine);
// Writes a temporary file in the same folder and renames it over `path`, so
// that a failed or interrupted save leaves whatever was there untouched.
bool saveImdFile(const std::string& path, const Diskette& diskette, std::string& errorLine);

}  // namespace media
