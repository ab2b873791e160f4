#include "vdtool/info.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "sim/rotation.h"
#include "vdtool/json_writer.h"
#include "vdtool/map_style.h"

namespace vdtool {
namespace {

// The marks after a sector ID in the text.
constexpr char MARK_DELETED = '*';
constexpr char MARK_CRC_ERROR = '!';
constexpr char MARK_NO_DATA = '?';
constexpr char MARK_ID_CRC_ERROR = '~';
constexpr char MARK_NOT_COPYABLE = '#';

constexpr size_t TRACK_WIDTH = 5, SIDE_WIDTH = 5, DENSITY_WIDTH = 10, INTERLEAVE_WIDTH = 12;

const char LEGEND[] =
    "legend: * deleted data mark, ! CRC error, ? no data (an ID field without data, or a\n"
    "        block past the end of the file), ~ an ID field with a bad CRC (the controller\n"
    "        never reads its sector), # the programs cannot copy it (they take 256-byte\n"
    "        sectors at 250 or 300 kbit/s); interleave N:1 when the side is laid out\n"
    "        exactly so, else irregular; an unformatted side has no sectors\n";

const char CAPTURE_LEGEND[] =
    "        a flux capture: each sector as its first good copy across the revolutions\n"
    "        (else its first); states per revolution: G good, C CRC error, N no data,\n"
    "        - not found\n";

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string rightAligned(const std::string& text, size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

const char* densityOf(const SideView& side) {
    bool single = false, dual = false;
    for (const SectorView& sector : side.sectors) (sector.doubleDensity ? dual : single) = true;
    return single && dual ? "mixed" : dual ? "MFM" : "FM";
}

// With the rate when the file records one.
std::string densityColumn(const SideView& side) {
    std::string column = densityOf(side);
    return side.rateKbps ? column + " " + std::to_string(side.rateKbps) + "k" : column;
}

std::string sectorWord(const SideView& side, const SectorView& sector) {
    std::string word = std::to_string(sector.record);
    if (sector.deleted) word += MARK_DELETED;
    if (sector.crcError) word += MARK_CRC_ERROR;
    if (!sector.hasData) word += MARK_NO_DATA;
    if (sector.idCrcError) word += MARK_ID_CRC_ERROR;
    if (notCopyableReason(side, sector)) word += MARK_NOT_COPYABLE;
    return word;
}

std::string sideLine(const SideView& side) {
    std::string line = rightAligned(std::to_string(side.track), TRACK_WIDTH) +
                       rightAligned(std::to_string(side.side), SIDE_WIDTH) + "  ";
    if (!side.formatted()) return line + "unformatted\n";
    line += padded(densityColumn(side), DENSITY_WIDTH) + padded(interleaveOf(side), INTERLEAVE_WIDTH);
    std::set<std::string> reasons;
    for (size_t i = 0; i < side.sectors.size(); ++i) {
        if (i) line += ' ';
        line += sectorWord(side, side.sectors[i]);
        if (const char* reason = notCopyableReason(side, side.sectors[i])) reasons.insert(reason);
    }
    for (const std::string& reason : reasons) line += "  [" + reason + "]";
    return line + "\n";
}

// A capture's side: its revolutions, their speed and rate as measured, and
// each sector not good in every revolution with its states in them.
std::string revolutionsLine(const SideView& side) {
    if (side.revolutionRpm.empty()) return "";
    char measured[64];
    double lowest = side.revolutionRpm.front(), highest = lowest;
    for (double rpm : side.revolutionRpm) lowest = std::min(lowest, rpm), highest = std::max(highest, rpm);
    std::snprintf(measured, sizeof measured, "%.1f to %.1f rpm, %.1f kbit/s", lowest, highest, side.measuredKbps);
    std::string line = std::string(TRACK_WIDTH + SIDE_WIDTH + 2, ' ') + std::to_string(side.revolutionRpm.size()) +
                       " revolutions, " + measured;
    std::string unsteady;
    for (const SectorView& sector : side.sectors)
        if (sector.unsteady())
            unsteady += " " + std::to_string(sector.record) + " " + statesWords(sector.revolutions) + " (" +
                        sector.revolutions.letters + ")";
    return line + (unsteady.empty() ? "; every sector good in every one" : ";" + unsteady) + "\n";
}

std::string titleLine(const DiskView& view) {
    std::string line = printable(view.path) + ": " + kindName(view);
    if (view.format == SourceFormat::VirtualDisk) return line + ", " + std::to_string(view.entryCount) + " entries\n";
    return line + (view.header.empty() ? "" : " (" + view.header + ")") + "\n";
}

std::string totalsLine(const Totals& totals) {
    return "sectors: " + std::to_string(totals.sectors) + ", " + std::to_string(totals.deleted) + " deleted, " +
           std::to_string(totals.crcErrors) + " with a CRC error, " + std::to_string(totals.withoutData) +
           " without data, " + std::to_string(totals.notCopyable) + " the programs cannot copy\n";
}

std::string checkLine(const DiskView& view) {
    if (view.format != SourceFormat::VirtualDisk) return "";
    if (view.findings.empty()) return "check: no findings\n";
    const size_t count = view.findings.size();
    return "check: " + std::to_string(count) + (count == 1 ? " finding" : " findings") +
           " ('vdtool check' lists them)\n";
}

// ---- JSON ----

void sectorJson(JsonWriter& json, const SideView& side, const SectorView& sector) {
    json.beginObject();
    json.key("id").value(int64_t{sector.record});
    json.key("cylinder").value(int64_t{sector.cylinder});
    json.key("head").value(int64_t{sector.head});
    json.key("size").value(int64_t{media::sectorDataSize(sector.sizeCode)});
    json.key("density").value(sector.doubleDensity ? "MFM" : "FM");
    json.key("deleted").value(sector.deleted);
    json.key("crc_error").value(sector.crcError);
    json.key("id_crc_error").value(sector.idCrcError);
    json.key("has_data").value(sector.hasData);
    const bool copyable = notCopyableReason(side, sector) == nullptr;
    json.key("copyable").value(copyable);
    json.key("pc_readable").value(copyable);  // the former name of "copyable"
    json.key("state").value(styleOf(stateOf(side, sector)).name);
    if (sector.entry >= 0) json.key("entry").value(int64_t{sector.entry});
    if (!sector.revolutions.letters.empty()) {
        json.key("revolution_states").value(sector.revolutions.letters);
        json.key("good_in_revolutions").value(int64_t{sector.revolutions.good});
    }
    json.endObject();
}

void revolutionsJson(JsonWriter& json, const SideView& side) {
    json.key("revolutions").value(static_cast<int64_t>(side.revolutionRpm.size()));
    json.key("revolution_rpm").beginArray();
    for (double rpm : side.revolutionRpm) json.tenths(rpm);
    json.endArray();
    json.key("measured_kbps").tenths(side.measuredKbps);
}

void sideJson(JsonWriter& json, const SideView& side) {
    json.beginObject();
    json.key("track").value(int64_t{side.track});
    json.key("side").value(int64_t{side.side});
    json.key("formatted").value(side.formatted());
    json.key("density");
    if (side.formatted()) json.value(densityOf(side));
    else json.null();
    json.key("rate_kbps");
    if (side.rateKbps) json.value(int64_t{side.rateKbps});
    else json.null();
    json.key("interleave");
    const std::string interleave = interleaveOf(side);
    if (interleave.empty()) json.null();
    else json.value(interleave);
    if (!side.revolutionRpm.empty()) revolutionsJson(json, side);
    json.key("sectors").beginArray();
    for (const SectorView& sector : side.sectors) sectorJson(json, side, sector);
    json.endArray();
    json.endObject();
}

void geometryJson(JsonWriter& json, const DiskView& view, const Totals& totals) {
    json.key("geometry").beginObject();
    json.key("tracks").value(int64_t{view.tracks});
    json.key("sides").value(int64_t{view.sides});
    json.key("sectors_per_side").beginObject();
    json.key("fewest").value(int64_t{totals.fewestOnASide});
    json.key("most").value(int64_t{totals.mostOnASide});
    json.endObject();
    json.key("sector_sizes").beginArray();
    for (uint32_t size : totals.sectorSizes) json.value(int64_t{size});
    json.endArray();
    json.endObject();
}

void totalsJson(JsonWriter& json, const Totals& totals) {
    json.key("totals").beginObject();
    json.key("sectors").value(static_cast<int64_t>(totals.sectors));
    json.key("deleted").value(static_cast<int64_t>(totals.deleted));
    json.key("crc_errors").value(static_cast<int64_t>(totals.crcErrors));
    json.key("without_data").value(static_cast<int64_t>(totals.withoutData));
    json.key("not_copyable").value(static_cast<int64_t>(totals.notCopyable));
    json.key("unreadable").value(static_cast<int64_t>(totals.notCopyable));  // the former name of "not_copyable"
    json.endObject();
}

void findingsJson(JsonWriter& json, const DiskView& view) {
    json.key("findings");
    if (view.format != SourceFormat::VirtualDisk) return json.null();
    json.beginArray();
    for (const Finding& finding : view.findings) {
        json.beginObject();
        json.key("entry");
        if (finding.entry == Finding::WHOLE_FILE) json.null();
        else json.value(int64_t{finding.entry});
        json.key("what").value(finding.what);
        json.endObject();
    }
    json.endArray();
}

}  // namespace

std::string infoText(const DiskView& view) {
    const Totals totals = totalsOf(view);
    std::string text = titleLine(view) + "geometry: " + geometryLine(view) + "\n" + totalsLine(totals) +
                       checkLine(view) + "\n";
    text += padded("track", TRACK_WIDTH) + rightAligned("side", SIDE_WIDTH) + "  " +
            padded("density", DENSITY_WIDTH) + padded("interleave", INTERLEAVE_WIDTH) + "sectors in physical order\n";
    bool captured = false;
    for (const SideView& side : view.sideViews) {
        text += sideLine(side) + revolutionsLine(side);
        captured = captured || !side.revolutionRpm.empty();
    }
    return text + LEGEND + (captured ? CAPTURE_LEGEND : "");
}

std::string infoJson(const DiskView& view) {
    const Totals totals = totalsOf(view);
    JsonWriter json;
    json.beginObject();
    json.key("file").value(printable(view.path));
    json.key("format").value(view.format == SourceFormat::VirtualDisk ? "virtual-disk" : "diskette-image");
    json.key("image_kind");
    if (view.imageKind.empty()) json.null();
    else json.value(view.imageKind);
    json.key("header");
    if (view.header.empty()) json.null();
    else json.value(view.header);
    geometryJson(json, view, totals);
    totalsJson(json, totals);
    findingsJson(json, view);
    json.key("sides").beginArray();
    for (const SideView& side : view.sideViews) sideJson(json, side);
    json.endArray();
    json.endObject();
    return json.text();
}

}  // namespace vdtool
