// The host's diskette image files, whatever their kind: ImageDisk or HFE,
// told apart by their content (the HFE signature), never by the name. What
// the drives, the host programs and vdtool load and save through.
#pragma once

#include <string>

#include "media/diskette.h"

namespace media {

// True when the name ends in ".hfe", in any letter case.
bool hasHfeName(const std::string& path);

// The kind a save writes: the kind the diskette was loaded from; for a new
// diskette HFE when the name says so, else ImageDisk.
ImageFormat saveFormatOf(const std::string& path, const Diskette& diskette);

// False with one line naming the file and what is wrong with it.
bool loadImageFile(const std::string& path, Diskette& diskette, std::string& errorLine);
// Atomic, as media/file_io.h replaces files. False with one line.
bool saveImageFile(const std::string& path, const Diskette& diskette, std::string& errorLine);

}  // namespace media
