#include "vdtool/merge_report.h"

#include <cctype>
#include <cstdio>

#include "vdtool/disk_view.h"
#include "vdtool/host_file.h"
#include "vdtool/json_writer.h"
#include "vdtool/map_png.h"
#include "vdtool/map_svg.h"

namespace vdtool {
namespace {

constexpr const char* PNG_SUFFIX = ".png";
constexpr double MARK_RADIUS = 5;
constexpr const char* MARK_INK = "#ffffff";
constexpr const char* MARK_SWATCH = "#2a2624";  // the medium the marks lie on
// The key to the marks, in the picture's bottom right corner beside its legend.
constexpr double KEY_MARGIN = 40;
constexpr double KEY_BASELINE = 36;  // above the bottom edge, level with the legend's last row
constexpr double KEY_SWATCH = 18;
constexpr double KEY_FONT = 15;
constexpr const char* KEY_TEXT = "merged: copies in conflict, recovered by vote, or unstable";
constexpr double KEY_TEXT_WIDTH = 440;

// "3 (0.0.1 0.0.2 4.1.7)", or "0".
std::string listedPlaces(const std::vector<std::string>& places) {
    if (places.empty()) return "0";
    std::string text = std::to_string(places.size()) + " (";
    for (size_t i = 0; i < places.size(); ++i) text += (i ? " " : "") + places[i];
    return text + ")";
}

// "b.hfe" or "b.scp revolution 2".
std::string sourceName(const Gathering& gathering, const SectorCopy& copy) {
    std::string name = gathering.inputs[copy.input].path;
    if (copy.revolution > 0) name += " revolution " + std::to_string(copy.revolution);
    return name;
}

std::string copiesNamed(const Gathering& gathering, const MergedSector& sector, const std::vector<size_t>& copies) {
    std::string text;
    for (size_t i : copies) {
        if (!text.empty()) text += ", ";
        text += sourceName(gathering, sector.gathered->copies[i]);
    }
    return text;
}

std::string conflictLine(const Gathering& gathering, const MergedSector& sector) {
    std::string line = placeName(sector.key) + ": good copies differ: kept " + sector.variants.front().digest + " (" +
                       copiesNamed(gathering, sector, sector.variants.front().copies) + ")";
    for (size_t v = 1; v < sector.variants.size(); ++v)
        line += "; also " + sector.variants[v].digest + " (" +
                copiesNamed(gathering, sector, sector.variants[v].copies) + ")";
    return line;
}

std::string markConflictLine(const Gathering& gathering, const MergedSector& sector) {
    std::vector<size_t> deleted, normal;
    const std::vector<SectorCopy>& copies = sector.gathered->copies;
    for (size_t i = 0; i < copies.size(); ++i)
        if (copies[i].state != CopyState::NoData) (copies[i].deleted ? deleted : normal).push_back(i);
    return placeName(sector.key) + ": marks differ: deleted in " + copiesNamed(gathering, sector, deleted) +
           "; normal in " + copiesNamed(gathering, sector, normal) + "; kept " +
           (sector.deleted ? "deleted" : "normal");
}

std::string unstableLine(const MergedSector& sector) {
    const size_t count = sector.unstableOffsets.size();
    return placeName(sector.key) + ": unstable: the bad copies differ in " + std::to_string(count) +
           (count == 1 ? " byte (" : " bytes (") + offsetRanges(sector.unstableOffsets) +
           "), kept with its CRC error";
}

std::string sideName(const MergedSide& side) { return std::to_string(side.track) + "." + std::to_string(side.side); }

const char* densityName(bool doubleDensity) { return doubleDensity ? "MFM" : "FM"; }

std::string densityLine(const Gathering& gathering, const MergedSide& side) {
    std::string others;
    for (size_t input : side.otherDensity) {
        if (!others.empty()) others += ", ";
        others += gathering.inputs[input].path;
    }
    return sideName(side) + ": density differs: " + densityName(!side.doubleDensity) + " in " + others + "; kept " +
           densityName(side.doubleDensity) + " of " + gathering.inputs[side.orderFrom].path;
}

template <typename Visit>
void forEachSector(const MergeResult& result, Visit visit) {
    for (const MergedSide& side : result.sides)
        for (const MergedSector& sector : side.sectors) visit(sector, true);
    for (const MergedSide& side : result.sides)
        for (const MergedSector& sector : side.leftOut) visit(sector, false);
}

void stringArray(JsonWriter& json, const std::vector<std::string>& texts) {
    json.beginArray();
    for (const std::string& text : texts) json.value(text);
    json.endArray();
}

void copyJson(JsonWriter& json, const SectorCopy& copy) {
    json.beginObject();
    json.key("input").value(static_cast<int64_t>(copy.input));
    json.key("revolution").value(int64_t{copy.revolution});
    json.key("state").value(copyStateName(copy.state));
    json.key("deleted").value(copy.deleted);
    json.key("digest");
    if (copy.state == CopyState::NoData) json.null();
    else json.value(dataDigest(copy.data));
    json.key("recorded_crc");
    if (copy.crc) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X", (*copy.crc)[0], (*copy.crc)[1]);
        json.value(text);
    } else {
        json.null();
    }
    json.endObject();
}

void sectorJson(JsonWriter& json, const MergedSector& sector, bool stored) {
    json.beginObject();
    json.key("place").value(placeName(sector.key));
    json.key("track").value(int64_t{sector.key.track});
    json.key("side").value(int64_t{sector.key.side});
    json.key("sector").value(int64_t{sector.key.record});
    json.key("stored").value(stored);
    json.key("choice").value(choiceName(sector.choice));
    json.key("why").value(sector.why);
    if (stored) {
        json.key("source").value(static_cast<int64_t>(sector.source));
        json.key("digest").value(dataDigest(sector.data));
        json.key("deleted").value(sector.deleted);
        json.key("crc_error").value(sector.crcError);
    }
    json.key("mark_conflict").value(sector.markConflict);
    json.key("unstable").value(sector.unstable());
    json.key("differing_bytes").beginArray();
    for (size_t offset : sector.unstableOffsets) json.value(static_cast<int64_t>(offset));
    json.endArray();
    json.key("variants").beginArray();
    for (const Variant& variant : sector.variants) {
        json.beginObject();
        json.key("digest").value(variant.digest);
        json.key("copies").beginArray();
        for (size_t i : variant.copies) json.value(static_cast<int64_t>(i));
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.key("copies").beginArray();
    for (const SectorCopy& copy : sector.gathered->copies) copyJson(json, copy);
    json.endArray();
    json.endObject();
}

void tallyJson(JsonWriter& json, const MergeTally& tally) {
    json.key("summary").beginObject();
    const std::pair<const char*, const std::vector<std::string>*> kinds[] = {
        {"good_in_every_copy", &tally.goodInEveryCopy},
        {"from_one_input_only", &tally.oneInputOnly},
        {"conflicts", &tally.conflicts},
        {"mark_conflicts", &tally.markConflicts},
        {"density_conflicts", &tally.densityConflicts},
        {"recovered_by_vote", &tally.recoveredByVote},
        {"unstable", &tally.unstable},
        {"still_bad", &tally.stillBad},
        {"left_out", &tally.leftOut},
        {"passed_over", &tally.passedOver},
    };
    for (const auto& [name, places] : kinds) {
        json.key(name);
        stringArray(json, *places);
    }
    json.endObject();
}

RunMark runMarkOf(const MergedSector& sector) {
    if (sector.choice == Choice::Conflict || sector.markConflict) return RunMark::Conflict;
    if (sector.choice == Choice::RecoveredByVote) return RunMark::RecoveredByVote;
    if (sector.unstable()) return RunMark::Unstable;
    return RunMark::None;
}

// Each marked sector gets a dot with its kind's letter over its arc, so the
// picture shows them without hovering.
std::string marksOverlay(const DiskView& view) {
    std::string out;
    for (const SideView& side : view.sideViews)
        for (size_t i = 0; i < side.sectors.size(); ++i) {
            const RunMark mark = side.sectors[i].runMark;
            if (mark != RunMark::Conflict && mark != RunMark::RecoveredByVote && mark != RunMark::Unstable) continue;
            const Point at = sectorCentre(view, side.track, side.side, i);
            char dot[160];
            std::snprintf(dot, sizeof dot,
                          "<circle class=\"merge-mark\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"none\" "
                          "stroke=\"%s\" stroke-width=\"2\"><title>",
                          at.x, at.y, MARK_RADIUS, MARK_INK);
            out += dot + std::string(runMarkWords(mark)) + "</title></circle>\n";
        }
    return out;
}

std::string marksKey(const DiskView& view) {
    const Point size = mapSize(view);
    const double textX = size.x - KEY_MARGIN - KEY_TEXT_WIDTH;
    const double swatchX = textX - KEY_SWATCH - KEY_SWATCH / 2;
    const double baseline = size.y - KEY_BASELINE;
    char key[512];
    std::snprintf(key, sizeof key,
                  "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n"
                  "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"/>\n"
                  "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.2f\" fill=\"#202020\">%s</text>\n",
                  swatchX, baseline - KEY_SWATCH + 3, KEY_SWATCH, KEY_SWATCH, MARK_SWATCH, swatchX + KEY_SWATCH / 2,
                  baseline - KEY_SWATCH / 2 + 3, MARK_RADIUS, MARK_INK, textX, baseline, KEY_FONT, KEY_TEXT);
    return key;
}

bool endsWith(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

}  // namespace

MergeTally tallyOf(const Gathering& gathering, const MergeResult& result) {
    MergeTally tally;
    forEachSector(result, [&](const MergedSector& sector, bool stored) {
        const std::string place = placeName(sector.key);
        if (!stored) {
            tally.leftOut.push_back(place);
            return;
        }
        if (sector.goodInEveryCopy) tally.goodInEveryCopy.push_back(place);
        if (gathering.inputs.size() > 1 && sector.inputsHolding == 1) tally.oneInputOnly.push_back(place);
        if (sector.choice == Choice::Conflict) tally.conflicts.push_back(place);
        if (sector.markConflict) tally.markConflicts.push_back(place);
        if (sector.choice == Choice::RecoveredByVote) tally.recoveredByVote.push_back(place);
        if (sector.unstable()) tally.unstable.push_back(place);
        if (sector.choice == Choice::StillBad) tally.stillBad.push_back(place);
    });
    for (const GatheredInput& input : gathering.inputs)
        for (const std::string& line : input.passedOver) tally.passedOver.push_back(input.path + ": " + line);
    for (const MergedSide& side : result.sides)
        if (!side.otherDensity.empty()) tally.densityConflicts.push_back(sideName(side));
    return tally;
}

std::string mergeSummary(const Gathering& gathering, const MergeResult& result, const MergeTally& tally,
                         const std::string& outPath) {
    size_t stored = 0;
    for (const MergedSide& side : result.sides) stored += side.sectors.size();
    std::string out = outPath + ": " + std::to_string(stored) + " sectors on " + std::to_string(result.sides.size()) +
                      " sides, merged from " + std::to_string(gathering.inputs.size()) + " inputs\n";
    for (size_t i = 0; i < gathering.inputs.size(); ++i)
        out += "  from " + gathering.inputs[i].path + " (" + gathering.inputs[i].kind +
               "): " + std::to_string(result.fromInput[i]) + "\n";
    out += "good in every copy: " + std::to_string(tally.goodInEveryCopy.size()) + "\n";
    out += "taken from one input only: " + listedPlaces(tally.oneInputOnly) + "\n";
    out += "conflicts: " + listedPlaces(tally.conflicts) + "\n";
    out += "mark conflicts: " + listedPlaces(tally.markConflicts) + "\n";
    if (!tally.densityConflicts.empty()) out += "density conflicts: " + listedPlaces(tally.densityConflicts) + "\n";
    out += "recovered by vote: " + listedPlaces(tally.recoveredByVote) + "\n";
    out += "unstable: " + listedPlaces(tally.unstable) + "\n";
    out += "still bad: " + listedPlaces(tally.stillBad) + "\n";
    out += "left out: " + listedPlaces(tally.leftOut) + "\n";
    forEachSector(result, [&](const MergedSector& sector, bool stored) {
        if (!stored) out += placeName(sector.key) + ": left out: " + sector.why + "\n";
        if (sector.choice == Choice::Conflict) out += conflictLine(gathering, sector) + "\n";
        if (sector.markConflict) out += markConflictLine(gathering, sector) + "\n";
        if (sector.choice == Choice::RecoveredByVote)
            out += placeName(sector.key) + ": recovered by vote of the bad copies, stored good\n";
        if (sector.unstable()) out += unstableLine(sector) + "\n";
    });
    for (const MergedSide& side : result.sides)
        if (!side.otherDensity.empty()) out += densityLine(gathering, side) + "\n";
    for (const std::string& line : tally.passedOver) out += line + ", passed over\n";
    return out;
}

std::string mergeReportJson(const Gathering& gathering, const MergeResult& result, const MergeTally& tally,
                            const std::string& outPath) {
    JsonWriter json;
    json.beginObject();
    json.key("output").value(outPath);
    json.key("inputs").beginArray();
    for (size_t i = 0; i < gathering.inputs.size(); ++i) {
        const GatheredInput& input = gathering.inputs[i];
        json.beginObject();
        json.key("path").value(input.path);
        json.key("kind").value(input.kind);
        json.key("sectors_taken").value(static_cast<int64_t>(result.fromInput[i]));
        json.key("passed_over");
        stringArray(json, input.passedOver);
        json.endObject();
    }
    json.endArray();
    json.key("sides").beginArray();
    for (const MergedSide& side : result.sides) {
        json.beginObject();
        json.key("track").value(int64_t{side.track});
        json.key("side").value(int64_t{side.side});
        json.key("double_density").value(side.doubleDensity);
        json.key("order_from").value(static_cast<int64_t>(side.orderFrom));
        json.key("other_density").beginArray();
        for (size_t input : side.otherDensity) json.value(static_cast<int64_t>(input));
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.key("sectors").beginArray();
    forEachSector(result, [&](const MergedSector& sector, bool stored) { sectorJson(json, sector, stored); });
    json.endArray();
    tallyJson(json, tally);
    json.endObject();
    return json.text();
}

bool writeMergeMap(const MergeResult& result, const std::string& diskPath, const std::vector<uint8_t>& disk,
                   const std::string& mapPath, std::string& error) {
    DiskView view = viewOfVirtualDisk(diskPath, disk);
    for (const MergedSide& side : result.sides)
        for (size_t i = 0; i < side.sectors.size(); ++i)
            view.at(side.track, side.side).sectors[i].runMark = runMarkOf(side.sectors[i]);
    std::string svg = mapSvg(view);
    const size_t end = svg.rfind("</svg>");
    svg.insert(end == std::string::npos ? svg.size() : end, marksOverlay(view) + marksKey(view));
    if (!endsWith(mapPath, PNG_SUFFIX)) return writeHostFile(mapPath, svg, error);
    std::string png, reason;
    if (!renderPng(svg, png, reason)) {
        error = mapPath + ": cannot render the picture: " + reason;
        return false;
    }
    return writeHostFile(mapPath, png, error);
}

}  // namespace vdtool
