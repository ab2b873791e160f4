// Which kind of file a path names, and its contents as a DiskView.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "media/imd.h"
#include "vdtool/disk_view.h"

namespace vdtool {

// The one door to the diskette image codecs: every image vdtool reads comes
// through here, so a loader that knows more formats replaces only this call.
// `warnings`: what the reader let pass, for the command to print.
bool loadDisketteImage(const std::string& path, media::Diskette& diskette, media::ImdExtras& extras,
                       std::string& errorLine, std::vector<std::string>& warnings);

// The diskette image at `path`, whose bytes are `bytes`, with its kind named
// (an HFE file's version is in its signature).
bool loadImageView(const std::string& path, const std::vector<uint8_t>& bytes, DiskView& view,
                   std::string& errorLine);

// A virtual disk by its content (a table and data as VDREAD writes them) or,
// failing that, a diskette image, or, failing that too, a virtual disk by
// its name (.DSK), whatever it holds. Otherwise one line naming the file and why not.
bool loadDiskView(const std::string& path, DiskView& view, std::string& errorLine);

// `path` is no diskette image but a virtual disk (by its content, or by its
// name): the arguments of a read given the wrong way round.
bool isVirtualDiskInstead(const std::string& path);

// `bytes` read from `path` is no virtual disk but a diskette image.
bool isDisketteImageInstead(const std::string& path, const std::vector<uint8_t>& bytes);

// "vdtool COMMAND FIRST SECOND" as the user would type it, each name quoted
// for the shell where it needs it, so the right order can be pasted back.
std::string rightOrder(const std::string& command, const std::string& first, const std::string& second);

}  // namespace vdtool
