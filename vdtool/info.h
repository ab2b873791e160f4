// What a virtual disk or diskette image holds, side by side: as text for a
// reader and as a JSON document for scripts (the fields are in the README).
#pragma once

#include <string>

#include "vdtool/disk_view.h"

namespace vdtool {

std::string infoText(const DiskView& view);
std::string infoJson(const DiskView& view);

}  // namespace vdtool
