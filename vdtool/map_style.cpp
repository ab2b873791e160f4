#include "vdtool/map_style.h"

namespace vdtool {
namespace {

// Chosen to stay apart under the common colour-vision deficiencies: under
// simulated deuteranopia and protanopia every pair is at least 25 apart in
// CIE Delta E 2000 (lightness carries much of it), tritanopia 20. The shapes
// tell the states apart as well (map_svg.cpp). The grid's cells: black
// letters on the standard background colours, readable on dark and light
// terminals; the letter alone tells the state.
const StateStyle STYLES[MAP_STATE_COUNT] = {
    {MapState::GoodSingle, "good-single", "good, single density (FM)", "#e1feff", 'F', "30;46"},
    {MapState::GoodDouble, "good-double", "good, double density (MFM)", "#0858be", 'M', "30;42"},
    {MapState::Deleted, "deleted", "deleted data mark", "#fff798", 'D', "30;43"},
    {MapState::CrcError, "crc-error", "CRC error", "#ff1e1e", 'C', "30;41"},
    {MapState::Missing, "missing", "missing or not copyable", "#c19aff", '?', "30;45"},
    {MapState::Unformatted, "unformatted", "unformatted", "#838f8a", '-', "30;47"},
};

}  // namespace

std::span<const StateStyle> stateStyles() { return STYLES; }

const StateStyle& styleOf(MapState state) { return STYLES[static_cast<unsigned>(state)]; }

}  // namespace vdtool
