#include "vdtool/map_style.h"

namespace vdtool {
namespace {

// Black letters on the standard background colours: readable on dark and light terminals.
const StateStyle STYLES[MAP_STATE_COUNT] = {
    {MapState::GoodSingle, "good-single", "good, single density (FM)", "#3d8fd6", 'F', "30;46"},
    {MapState::GoodDouble, "good-double", "good, double density (MFM)", "#2fa84f", 'M', "30;42"},
    {MapState::Deleted, "deleted", "deleted data mark", "#f0a020", 'D', "30;43"},
    {MapState::CrcError, "crc-error", "CRC error", "#e0302c", 'C', "30;41"},
    {MapState::Missing, "missing", "missing or unreadable", "#a040c0", '?', "30;45"},
    {MapState::Unformatted, "unformatted", "unformatted", "#8c8c8c", '-', "30;47"},
};

}  // namespace

std::span<const StateStyle> stateStyles() { return STYLES; }

const StateStyle& styleOf(MapState state) { return STYLES[static_cast<unsigned>(state)]; }

}  // namespace vdtool
