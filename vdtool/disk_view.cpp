#include "vdtool/disk_view.h"

#include <algorithm>
#include <map>
#include <set>

#include "media/flux/pll.h"
#include "sim/rotation.h"

namespace vdtool {
namespace {

constexpr unsigned SIDES_MAX = 2;
constexpr unsigned HIGH_DENSITY_KBPS = 500;
// A high-density track passes twice the bytes of the layout in one revolution.
constexpr uint32_t HIGH_DENSITY_BYTES_FACTOR = 2;
constexpr uint8_t PC_SIZE_CODE = SIZE_CODE_256;
constexpr char REPLACED_CONTROL = '?';
constexpr const char* HFE_KIND = "HFE";
constexpr const char* FLUX_KIND = "flux capture";
constexpr const char* IRREGULAR = "irregular";
constexpr const char* REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD

unsigned kbpsOf(media::RecordedRate rate) {
    switch (rate) {
        case media::RecordedRate::K500: return 500;
        case media::RecordedRate::K300: return 300;
        case media::RecordedRate::K250: return 250;
    }
    return 0;
}

// Where each sector lies around the track, as the emulated drive lays out a
// loaded track: the same recording and gaps, so the picture shows what the
// head would pass. The length stops at the next sector, for crowded tracks.
// A capture's sectors are where it has them (`captured`).
void placeSectors(SideView& side, media::Track track, bool captured = false) {
    if (!captured) media::layOutLoadedTrack(track);
    const media::RecordingLayout& layout = media::layoutOf(track.recording);
    const uint32_t factor = side.rateKbps == HIGH_DENSITY_KBPS ? HIGH_DENSITY_BYTES_FACTOR : 1;
    side.bytesPerRevolution = layout.bytesPerRevolution * factor;
    const size_t count = track.sectors.size();
    for (size_t i = 0; i < count; ++i) {
        const media::Sector& sector = track.sectors[i];
        const uint32_t next = i + 1 < count ? track.sectors[i + 1].position : side.bytesPerRevolution;
        const uint32_t room = next > sector.position ? next - sector.position : 0;
        side.sectors[i].position = sector.position;
        side.sectors[i].length = std::min(media::sectorRecordLength(layout, sector), room);
    }
}

void addEmptySides(DiskView& view) {
    view.sideViews.resize(size_t{view.tracks} * view.sides);
    for (unsigned track = 0; track < view.tracks; ++track)
        for (unsigned side = 0; side < view.sides; ++side) {
            SideView& s = view.sideViews[track * view.sides + side];
            s.track = static_cast<uint8_t>(track);
            s.side = static_cast<uint8_t>(side);
        }
}

SideView& sideAt(DiskView& view, unsigned track, unsigned side) { return view.sideViews[track * view.sides + side]; }

// A side of a virtual disk as VDWRITE formats it: its entries in table order,
// all in the density of the last one.
media::Track trackOfEntries(const SideView& side) {
    media::Track track;
    track.recording = side.sectors.back().doubleDensity ? media::Recording::MFM : media::Recording::FM;
    for (const SectorView& s : side.sectors) {
        media::Sector sector;
        sector.n = s.sizeCode;
        track.sectors.push_back(sector);
    }
    return track;
}

SectorView sectorOfEntry(const SectorEntry& entry, uint16_t index, size_t fileSize) {
    SectorView sector;
    sector.cylinder = entry.track;
    sector.head = (entry.flags & FLAG_SIDE) ? 1 : 0;
    sector.record = entry.sector;
    sector.sizeCode = SIZE_CODE_256;
    sector.doubleDensity = (entry.flags & FLAG_DOUBLE_DENSITY) != 0;
    sector.deleted = entryIsDeleted(entry.flags);
    sector.crcError = (entry.flags & FLAG_CRC_ERROR) != 0;
    sector.hasData = dataBlockIsWhole(fileSize, index);
    sector.entry = index;
    return sector;
}

SectorView sectorOfImage(const media::Track& track, const media::Sector& s) {
    SectorView sector;
    sector.cylinder = s.c;
    sector.head = s.h;
    sector.record = s.r;
    sector.sizeCode = s.n;
    sector.doubleDensity = track.recording == media::Recording::MFM;
    sector.deleted = s.deleted();
    sector.crcError = s.crcError();
    sector.idCrcError = s.idCrcError();
    sector.hasData = s.hasData();
    return sector;
}

// A capture's side: its fullest revolution's order with any sector another
// revolution adds, each sector as a copy keeps it, with its states in every
// revolution and the speed measured.
void addCapturedSectors(SideView& side, const media::Track& track) {
    media::Track listed = track;
    listed.keepShownRevolution();
    listed.sectors = sectorsAcross(track);
    for (const media::Sector& sector : listed.sectors) {
        SectorView view = sectorOfImage(track, keptCopy(track, sector));
        view.revolutions = statesAcross(track, sector);
        side.sectors.push_back(view);
    }
    for (uint64_t ns : track.revolutionNs) side.revolutionRpm.push_back(ns ? 60e9 / static_cast<double>(ns) : 0);
    if (track.cellNs > 0)
        side.measuredKbps = side.rateKbps * media::flux::nominalCellNs(track.recording, track.rate) / track.cellNs;
    if (side.formatted()) placeSectors(side, listed, true);
}

std::string headerLineOf(const media::ImdExtras& extras) {
    const auto& text = extras.headerText;
    auto end = std::find_if(text.begin(), text.end(), [](uint8_t c) { return c == '\r' || c == '\n'; });
    return printable(std::string(text.begin(), end));
}

std::string counted(size_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The length of the well-formed UTF-8 sequence of a character that XML
// allows, starting at `at`; 0 when there is none there.
size_t utf8SequenceAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    const size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) >> 6) != 0x2) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool nonCharacter = code == 0xFFFE || code == 0xFFFF;
    if (code < SMALLEST[length] || code > 0x10FFFF || surrogate || nonCharacter) return 0;
    return length;
}

// True when the sectors, taken in ascending IDs, lie `step` places apart
// around the track, each one that would land on a place already taken moved
// on to the next free one: the layout "step:1" names.
bool followsStep(const std::vector<size_t>& places, size_t step) {
    const size_t count = places.size();
    std::vector<bool> taken(count, false);
    size_t place = places.front();
    for (size_t i = 0; i < count; ++i) {
        if (i) {
            place = (place + step) % count;
            while (taken[place]) place = (place + 1) % count;
        }
        if (places[i] != place) return false;
        taken[place] = true;
    }
    return true;
}

}  // namespace

DiskView viewOfVirtualDisk(const std::string& path, const std::vector<uint8_t>& file,
                           const std::vector<PlacedSector>& leftOut) {
    DiskView view;
    view.path = path;
    view.format = SourceFormat::VirtualDisk;
    view.findings = checkVirtualDisk(file);
    const SectorTable table = readSectorTable(file);
    for (const SectorEntry& entry : table.entries) {
        if (!entryIsUsed(entry)) continue;
        ++view.entryCount;
        view.tracks = std::max<unsigned>(view.tracks, entry.track + 1u);
        if (entry.flags & FLAG_SIDE) view.sides = SIDES_MAX;
    }
    for (const PlacedSector& placed : leftOut) {
        view.tracks = std::max<unsigned>(view.tracks, placed.sector.cylinder + 1u);
        if (placed.sector.head > 0) view.sides = SIDES_MAX;
    }
    addEmptySides(view);
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT; ++index) {
        const SectorEntry& entry = table.entries[index];
        if (!entryIsUsed(entry)) continue;
        SectorView sector = sectorOfEntry(entry, index, file.size());
        sideAt(view, sector.cylinder, sector.head).sectors.push_back(sector);
    }
    // In ascending places, so that each lands where the side's order had it.
    std::vector<PlacedSector> ordered = leftOut;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PlacedSector& a, const PlacedSector& b) { return a.place < b.place; });
    for (const PlacedSector& placed : ordered) {
        std::vector<SectorView>& sectors = sideAt(view, placed.sector.cylinder, placed.sector.head).sectors;
        sectors.insert(sectors.begin() + static_cast<std::ptrdiff_t>(std::min(placed.place, sectors.size())),
                       placed.sector);
    }
    for (SideView& side : view.sideViews)
        if (side.formatted()) placeSectors(side, trackOfEntries(side));
    return view;
}

DiskView viewOfDiskette(const std::string& path, const media::Diskette& diskette, const media::ImdExtras& extras) {
    DiskView view;
    view.path = path;
    view.format = SourceFormat::DisketteImage;
    view.header = headerLineOf(extras);
    view.imageKind = imageKindName(diskette.loadedFrom);
    for (const auto& [key, track] : diskette.tracks) {
        view.tracks = std::max<unsigned>(view.tracks, key.first + 1u);
        if (key.second > 0) view.sides = SIDES_MAX;
    }
    addEmptySides(view);
    for (const auto& [key, track] : diskette.tracks) {
        SideView& side = sideAt(view, key.first, key.second);
        side.rateKbps = kbpsOf(track.rate);
        if (!track.revolutions.empty()) {
            addCapturedSectors(side, track);
            continue;
        }
        for (const media::Sector& sector : track.sectors) side.sectors.push_back(sectorOfImage(track, sector));
        if (side.formatted()) placeSectors(side, track);
    }
    return view;
}

const char* notCopyableReason(const SideView& side, const SectorView& sector) {
    if (side.rateKbps == HIGH_DENSITY_KBPS) return "500 kbit/s";
    if (sector.sizeCode != PC_SIZE_CODE) return "not 256 bytes";
    return nullptr;
}

MapState stateOf(const SideView& side, const SectorView& sector) {
    switch (sector.runMark) {
        case RunMark::LeftOut:
        case RunMark::NotWritten: return MapState::Missing;
        case RunMark::VerifyFailed: return MapState::CrcError;  // what the read-back returned
        case RunMark::Conflict:
        case RunMark::RecoveredByVote:
        case RunMark::Unstable:
        case RunMark::None: break;
    }
    if (!sector.hasData || sector.idCrcError || notCopyableReason(side, sector)) return MapState::Missing;
    if (sector.crcError) return MapState::CrcError;
    if (sector.deleted) return MapState::Deleted;
    return sector.doubleDensity ? MapState::GoodDouble : MapState::GoodSingle;
}

std::string interleaveOf(const SideView& side) {
    const size_t count = side.sectors.size();
    if (count < 2) return "";
    std::map<uint8_t, size_t> placeOf;  // the place of each ID, IDs ascending
    for (size_t i = 0; i < count; ++i)
        if (!placeOf.try_emplace(side.sectors[i].record, i).second) return IRREGULAR;  // an ID twice
    std::vector<size_t> places;
    for (const auto& [record, place] : placeOf) places.push_back(place);
    for (size_t step = 1; step < count; ++step)
        if (followsStep(places, step)) return std::to_string(step) + ":1";
    return IRREGULAR;
}

Totals totalsOf(const DiskView& view) {
    Totals totals;
    std::set<uint32_t> sizes;
    for (const SideView& side : view.sideViews) {
        if (!side.formatted()) continue;
        const unsigned count = static_cast<unsigned>(side.sectors.size());
        totals.fewestOnASide = totals.formattedSides ? std::min(totals.fewestOnASide, count) : count;
        totals.mostOnASide = std::max(totals.mostOnASide, count);
        ++totals.formattedSides;
        for (const SectorView& sector : side.sectors) {
            ++totals.sectors;
            totals.deleted += sector.deleted;
            totals.crcErrors += sector.crcError;
            totals.withoutData += !sector.hasData;
            totals.notCopyable += notCopyableReason(side, sector) != nullptr;
            sizes.insert(media::sectorDataSize(sector.sizeCode));
        }
    }
    totals.sectorSizes.assign(sizes.begin(), sizes.end());
    return totals;
}

std::string geometryLine(const DiskView& view) {
    const Totals totals = totalsOf(view);
    std::string line = counted(view.tracks, "track") + ", " + counted(view.sides, "side") + ", ";
    if (totals.sectors == 0) return line + "no sectors";
    line += std::to_string(totals.fewestOnASide);
    if (totals.mostOnASide != totals.fewestOnASide) line += " to " + std::to_string(totals.mostOnASide);
    line += " sectors a side, ";
    if (totals.sectorSizes.size() == 1) return line + std::to_string(totals.sectorSizes.front()) + "-byte sectors";
    line += "sectors of ";
    const size_t last = totals.sectorSizes.size() - 1;
    for (size_t i = 0; i <= last; ++i) {
        if (i) line += i == last ? " and " : ", ";
        line += std::to_string(totals.sectorSizes[i]);
    }
    return line + " bytes";
}

const char* imageKindName(media::ImageFormat format) {
    switch (format) {
        case media::ImageFormat::Hfe: return HFE_KIND;
        case media::ImageFormat::Flux: return FLUX_KIND;
        default: return "ImageDisk";
    }
}

std::string kindName(const DiskView& view) {
    if (view.format == SourceFormat::VirtualDisk) return "virtual disk";
    if (view.imageKind.rfind(HFE_KIND, 0) == 0 || view.imageKind == FLUX_KIND) return "diskette image, " + view.imageKind;
    return "diskette image";
}

const char* runMarkWords(RunMark mark) {
    switch (mark) {
        case RunMark::LeftOut: return "not found, left out";
        case RunMark::NotWritten: return "not written";
        case RunMark::VerifyFailed: return "verify failed";
        case RunMark::Conflict: return "copies in conflict";
        case RunMark::RecoveredByVote: return "recovered by vote";
        case RunMark::Unstable: return "unstable";
        case RunMark::None: break;
    }
    return nullptr;
}

std::string printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceAt(text, i);
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            ++i;
        } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            out += REPLACED_CONTROL;
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace vdtool
