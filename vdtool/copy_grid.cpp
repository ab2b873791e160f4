#include "vdtool/copy_grid.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/sector.h"
#include "shared/program.h"
#include "vdtool/copy_summary.h"

namespace vdtool {
namespace {

constexpr const char* BLANK = "blank";
constexpr const char* COLUMN_GAP = "  ";
constexpr const char* TRACK_HEADING = "track";
constexpr size_t TRACK_RANGE_WIDTH = 5;  // "04-39"
constexpr const char* READ_LEGEND =
    "legend: . good  ! CRC error kept  d deleted mark  - left out  x not copyable  blank: no sector IDs";
constexpr const char* WRITE_LEGEND =
    "legend: . written  ! CRC error (as the file flags it) or verify failure  d deleted mark  - not written";
// ANSI select-graphic-rendition colours of the cells.
constexpr const char* COLOUR_RESET = "\x1b[0m";

const char* colourOf(char cell) {
    switch (cell) {
        case GRID_GOOD: return "\x1b[32m";           // green
        case GRID_CRC_ERROR: return "\x1b[1;31m";    // bold red
        case GRID_DELETED: return "\x1b[36m";        // cyan
        case GRID_LEFT_OUT: return "\x1b[1;35m";     // bold magenta
        case GRID_NOT_COPYABLE: return "\x1b[33m";   // yellow
        default: return nullptr;
    }
}

// A sector held (stored or written): its marks as the entry flags carry them.
char heldCell(const SectorFate& fate) {
    if (fate.crcKept || fate.otherKept || fate.verifyFailed) return GRID_CRC_ERROR;
    if (fate.deleted) return GRID_DELETED;
    return GRID_GOOD;
}

const SectorRecord* sectorIn(const SideRecord* side, uint8_t record) {
    if (!side) return nullptr;
    for (const SectorRecord& sector : side->sectors)
        if (sector.sector == record) return &sector;
    return nullptr;
}

std::string twoDigits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string coloured(const std::string& cells, bool colour) {
    if (!colour) return cells;
    std::string text;
    for (char cell : cells) {
        const char* code = colourOf(cell);
        text += code ? std::string(code) + cell + COLOUR_RESET : std::string(1, cell);
    }
    return text;
}

bool allBlank(const std::map<uint8_t, const GridSide*>& row, uint8_t heads) {
    for (uint8_t head = 0; head < heads; ++head) {
        const auto found = row.find(head);
        if (found == row.end() || !found->second->blank) return false;
    }
    return true;
}

}  // namespace

std::vector<GridSide> readGrid(const Census& census, const RunRecord& record) {
    std::map<std::pair<uint8_t, uint8_t>, const SideRecord*> runSides;
    for (const SideRecord& side : record.sides()) runSides[{side.track, side.head}] = &side;
    std::vector<GridSide> grid;
    for (const CensusSide& side : census.sides) {
        GridSide row{side.track, side.head, side.blank, {}};
        const auto run = runSides.find({side.track, side.head});
        const SideRecord* runSide = run == runSides.end() ? nullptr : run->second;
        for (const CensusSector& sector : side.sectors) {
            if (sector.reason == NotCopied::Copied) {
                const SectorRecord* held = sectorIn(runSide, sector.record);
                row.cells += held ? heldCell(fateOf(*held, Program::Reader)) : GRID_GOOD;
            } else {
                row.cells += notCopyable(sector.reason) ? GRID_NOT_COPYABLE : GRID_LEFT_OUT;
            }
        }
        grid.push_back(row);
    }
    return grid;
}

std::vector<GridSide> writeGrid(const RunRecord& record) {
    std::vector<GridSide> grid;
    for (const SideRecord& side : record.sides()) {
        GridSide row{side.track, side.head, false, {}};
        for (uint8_t id : side.order) {
            const SectorRecord* sector = sectorIn(&side, id);
            const SectorFate fate = sector ? fateOf(*sector, Program::Writer) : SectorFate{};
            row.cells += fate.counted ? heldCell(fate) : GRID_LEFT_OUT;
        }
        // A Retry records the side again: the last record is the side's.
        auto same = std::find_if(grid.begin(), grid.end(),
                                 [&](const GridSide& g) { return g.track == row.track && g.head == row.head; });
        if (same != grid.end()) *same = row;
        else grid.push_back(row);
    }
    return grid;
}

std::string gridText(const std::vector<GridSide>& sides, Program program, bool colour) {
    if (sides.empty()) return {};
    uint8_t heads = 1;
    size_t width = std::string(BLANK).size();
    for (const GridSide& side : sides) {
        heads = std::max<uint8_t>(heads, static_cast<uint8_t>(side.head + 1));
        width = std::max(width, side.cells.size());
    }
    const size_t trackWidth = std::max(std::string(TRACK_HEADING).size(), TRACK_RANGE_WIDTH);
    std::string text = padded(TRACK_HEADING, trackWidth);
    for (uint8_t head = 0; head < heads; ++head)
        text += COLUMN_GAP + (head + 1 < heads ? padded("head " + std::to_string(head), width)
                                               : "head " + std::to_string(head));
    text += "\n";
    std::map<uint8_t, std::map<uint8_t, const GridSide*>> rows;
    for (const GridSide& side : sides) rows[side.track][side.head] = &side;
    for (auto row = rows.begin(); row != rows.end();) {
        // A run of tracks blank on every side is one row: "04-39  blank".
        auto next = std::next(row);
        if (allBlank(row->second, heads))
            while (next != rows.end() && next->first == std::prev(next)->first + 1 && allBlank(next->second, heads)) ++next;
        const uint8_t last = std::prev(next)->first;
        std::string line = padded(twoDigits(row->first) + (last != row->first ? "-" + twoDigits(last) : ""), trackWidth);
        for (uint8_t head = 0; head < heads; ++head) {
            const auto found = row->second.find(head);
            const GridSide* side = found == row->second.end() ? nullptr : found->second;
            const std::string cells = !side ? std::string() : side->blank ? std::string(BLANK) : side->cells;
            line += COLUMN_GAP + coloured(cells, colour);
            if (head + 1 < heads) line += std::string(width - cells.size(), ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
        row = next;
    }
    return text + (program == Program::Reader ? READ_LEGEND : WRITE_LEGEND) + "\n";
}

}  // namespace vdtool
