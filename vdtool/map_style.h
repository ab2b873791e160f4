// How each state of a sector looks: one table for the picture, the terminal
// grid, the JSON document and every legend.
#pragma once

#include <span>

#include "vdtool/disk_view.h"

namespace vdtool {

struct StateStyle {
    MapState state;
    const char* name;    // in JSON and in the picture's classes
    const char* label;   // in legends
    const char* colour;  // in the picture: "#rrggbb"
    char letter;         // in the terminal grid
    const char* ansi;    // the grid cell's SGR parameters
};

std::span<const StateStyle> stateStyles();
const StateStyle& styleOf(MapState state);

}  // namespace vdtool
