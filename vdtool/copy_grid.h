// The grid at the end of a copy: one row per track, a column per side, one
// character per sector in the order the sectors pass the head, so that a
// result is read at a glance, in a log as on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/program.h"
#include "vdtool/capture_census.h"
#include "vdtool/run_record.h"

namespace vdtool {

constexpr char GRID_GOOD = '.', GRID_CRC_ERROR = '!', GRID_DELETED = 'd', GRID_LEFT_OUT = '-',
               GRID_NOT_COPYABLE = 'x';

struct GridSide {
    uint8_t track = 0, head = 0;
    bool blank = false;  // the capture holds no ID on it
    std::string cells;   // one character per sector
};

// A read's sides: every sector of the capture, as the run left it.
std::vector<GridSide> readGrid(const Census& census, const RunRecord& record);
// A write's sides: every sector of the virtual disk, as written.
std::vector<GridSide> writeGrid(const RunRecord& record);

// The rows, the program's legend line after them; coloured when `colour`.
std::string gridText(const std::vector<GridSide>& sides, Program program, bool colour);

}  // namespace vdtool
