// The sectors a virtual disk flags with a CRC error, as vdtool write leaves
// them in the image. A PC controller writes every sector good, so VDWRITE's
// run (its read-back included) lays them good; an image is a record of the
// diskette, so afterwards, before the image is saved, they are marked bad
// again, their data as the virtual disk holds them: ImageDisk saves them as
// data with an error, HFE with a data field whose CRC does not match. Unless
// the user asks for them cleared, as a real diskette must have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/diskette.h"

namespace vdtool {

struct CrcErrorsWritten {
    std::vector<std::string> kept;     // marked bad on the diskette, as track.side.sector
    std::vector<std::string> cleared;  // left good, as asked
};

// The flagged entries of `virtualDisk` found on `diskette` as written (ID,
// 256 bytes of the entry's data) marked with a CRC error; with `clear`, only
// named. An entry not found so was not written, which the run reports.
CrcErrorsWritten settleCrcErrors(const std::vector<uint8_t>& virtualDisk, bool clear, media::Diskette& diskette);

}  // namespace vdtool
