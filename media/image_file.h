// The host's diskette image files, whatever their kind: ImageDisk, HFE or a
// flux capture, told apart by their content, never by the name. What
// the drives, the host programs and vdtool load and save through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "media/diskette.h"
#include "media/imd.h"

namespace media {

// True when `path` is a flux capture (media/flux/flux.h), by its content.
bool isFluxCaptureFile(const std::string& path);

// True when the name ends in ".hfe", in any letter case.
bool hasHfeName(const std::string& path);

// The kind a save writes: the kind the diskette was loaded from; for a new
// diskette HFE when the name says so, else ImageDisk.
ImageFormat saveFormatOf(const std::string& path, const Diskette& diskette);

// False with one line naming the file and what is wrong with it. `extras`:
// what an ImageDisk file held beyond the diskette (nothing for HFE).
// `warnings`: a line for each fault the reader let pass ("FILE: warning: ..."),
// for the user to be told.
bool loadImageFile(const std::string& path, Diskette& diskette, ImdExtras& extras, std::string& errorLine,
                   std::vector<std::string>& warnings);
// Atomic, as media/file_io.h replaces files. `writer` names the program in
// the comment of a new ImageDisk image. False with one line.
bool saveImageFile(const std::string& path, const Diskette& diskette, const ImdExtras& extras,
                   std::string_view writer, std::string& errorLine);

}  // namespace media
