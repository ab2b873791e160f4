// The host's diskette image files, whatever their kind: ImageDisk or HFE,
// told apart by their content (the HFE signature), never by the name. What
// the drives, the host programs and vdtool load and save through.
#pragma once

#include <string>
#include <string_view>

#include "media/diskette.h"
#include "media/imd.h"

namespace media {

// True when the name ends in ".hfe", in any letter case.
bool hasHfeName(const std::string& path);

// The kind a save writes: the kind the diskette was loaded from; for a new
// diskette HFE when the name says so, else ImageDisk.
ImageFormat saveFormatOf(const std::string& path, const Diskette& diskette);

// False with one line naming the file and what is wrong with it. `extras`:
// what an ImageDisk file held beyond the diskette (nothing for HFE).
bool loadImageFile(const std::string& path, Diskette& diskette, ImdExtras& extras, std::string& errorLine);
// Atomic, as media/file_io.h replaces files. `writer` names the program in
// the comment of a new ImageDisk image. False with one line.
bool saveImageFile(const std::string& path, const Diskette& diskette, const ImdExtras& extras,
                   std::string_view writer, std::string& errorLine);

}  // namespace media
