#include "vdtool/map_grid.h"

#include <cctype>
#include <cstdio>

#include "vdtool/map_style.h"

namespace vdtool {
namespace {

constexpr const char* SGR_START = "\x1b[";
constexpr const char* SGR_RESET = "\x1b[0m";
constexpr const char* UNSTEADY_LEGEND = "        lower case: not good in every revolution of the flux capture\n";

// `unsteady`: a capture's sector not good in every revolution, in lower case.
std::string cell(MapState state, bool colour, bool unsteady = false) {
    const StateStyle& style = styleOf(state);
    const char letter = unsteady ? static_cast<char>(std::tolower(static_cast<unsigned char>(style.letter))) : style.letter;
    if (!colour) return std::string(1, letter);
    return std::string(SGR_START) + style.ansi + "m" + letter + SGR_RESET;
}

std::string rowLabel(const SideView& side) {
    char label[16];
    std::snprintf(label, sizeof label, "%3u.%u  ", unsigned{side.track}, unsigned{side.side});
    return label;
}

std::string row(const SideView& side, bool colour) {
    std::string line = rowLabel(side);
    if (!side.formatted()) return line + cell(MapState::Unformatted, colour) + "\n";
    for (size_t i = 0; i < side.sectors.size(); ++i) {
        if (i) line += ' ';
        line += cell(stateOf(side, side.sectors[i]), colour, side.sectors[i].unsteady());
    }
    return line + "\n";
}

std::string legend(bool colour) {
    std::string line = "legend:";
    for (const StateStyle& style : stateStyles()) line += "  " + cell(style.state, colour) + " " + style.label;
    return line + "\n";
}

}  // namespace

std::string mapGrid(const DiskView& view, bool colour) {
    std::string text = printable(view.path) + ": " + kindName(view) + ", " + geometryLine(view) + "\n";
    text += "track.side, then the sectors in the order they pass the head\n";
    bool captured = false;
    for (const SideView& side : view.sideViews) {
        text += row(side, colour);
        captured = captured || !side.revolutionRpm.empty();
    }
    return text + legend(colour) + (captured ? UNSTEADY_LEGEND : "");
}

}  // namespace vdtool
