// The picture on a terminal: one row per track and side, one cell per sector
// in physical order, each a letter, coloured when colour is wanted.
#pragma once

#include <string>

#include "vdtool/disk_view.h"

namespace vdtool {

std::string mapGrid(const DiskView& view, bool colour);

}  // namespace vdtool
