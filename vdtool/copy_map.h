// The picture a copy leaves with --map: of the file the run made, with what
// the run found that the file alone does not show.
#pragma once

#include <string>

#include "vdtool/copy_run.h"
#include "vdtool/run_record.h"

namespace vdtool {

// vdtool read: the virtual disk as stored, with the sectors left out drawn
// missing in their places. vdtool write: the diskette image as saved, read
// back by its codec, with the sectors not written drawn missing and those
// whose read-back failed drawn as CRC errors. False with one line when the
// file cannot be read or the picture cannot be written. SVG or PNG by the name.
bool writeCopyMap(const CopyPlan& plan, const RunRecord& record, const std::string& mapPath, std::string& error);

}  // namespace vdtool
