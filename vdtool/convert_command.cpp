// vdtool convert: any capture we read (a flux capture, HFE, ImageDisk) into
// an ImageDisk or HFE image, the kind by OUT's name.
#include <algorithm>
#include <cctype>
#include <map>

#include "media/flux/capture.h"
#include "media/hfe.h"
#include "media/image_file.h"
#include "media/file_io.h"
#include "vdtool/commands.h"
#include "vdtool/disk_source.h"
#include "vdtool/revolution_states.h"
#include "vdtool/sector_copies.h"  // placeName

namespace vdtool {
namespace {

const char DESCRIPTION[] =
    "Converts the capture IN (a flux capture: SCP, MFI or KryoFlux stream files; an HFE or\n"
    "ImageDisk image; told apart by content) into the image OUT, whose name says its kind:\n"
    ".imd an ImageDisk image, .hfe an HFE image. From a flux capture, ImageDisk gets every\n"
    "sector of each track as its first good copy across the revolutions (else its first\n"
    "copy, with its CRC error), deleted marks kept, the mode from the rate and encoding; HFE\n"
    "gets each track as the cells of its revolution with the most good sectors, as the\n"
    "capture recorded them between two index pulses (gaps, places, a sector across the\n"
    "index, bad IDs and CRC errors kept; the summary says which revolution). A sector\n"
    "image gives HFE its sectors laid out at the track's rate. OUT is replaced whole or not\n"
    "at all.\n"
    "ImageDisk records one sector size a track: a sector seen only behind an ID whose CRC\n"
    "fails, of another size than the track's, is left out and named.\n"
    "exit codes: 0 converted, 6 converted with sectors left out, 2 a usage error or a file\n"
    "that cannot be read or written.\n";

enum class OutKind { ImageDisk, Hfe, Unknown };

bool endsWith(const std::string& path, const char* suffix) {
    const std::string s = suffix;
    if (path.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - s.size() + i])) != s[i]) return false;
    return true;
}

OutKind outKindOf(const std::string& path) {
    if (endsWith(path, ".imd")) return OutKind::ImageDisk;
    return media::hasHfeName(path) ? OutKind::Hfe : OutKind::Unknown;
}

// The sectors of a capture's track as ImageDisk keeps them: each sector of
// any revolution, as its kept copy.
std::vector<media::Sector> keptSectors(const media::Track& track) {
    std::vector<media::Sector> kept;
    for (const media::Sector& s : sectorsAcross(track)) kept.push_back(keptCopy(track, s));
    return kept;
}

// ImageDisk records one size a track. A sector seen only behind an ID whose
// CRC fails, of another size than the track's sectors with good IDs, is
// left out of it and named in `leftOut`: its ID bytes may be what went bad,
// and no controller reads it; the rest of the capture converts.
void leaveOutUnrecordable(std::vector<media::Sector>& kept, const media::Track& track, std::vector<std::string>& leftOut) {
    const auto good = std::find_if(kept.begin(), kept.end(), [](const media::Sector& s) { return !s.idCrcError(); });
    if (good == kept.end()) return;
    const uint8_t n = good->n;
    std::erase_if(kept, [&](const media::Sector& s) {
        if (!s.idCrcError() || s.n == n) return false;
        leftOut.push_back(placeName({track.cylinder, track.head, s.r}));
        return true;
    });
}

// Sectors a controller reads whole (behind an ID whose CRC fails, none is).
size_t goodSectors(const std::vector<media::Sector>& sectors) {
    size_t good = 0;
    for (const media::Sector& s : sectors) good += s.state == media::SectorState::Good && !s.idCrcError();
    return good;
}

// The revolution with the most good sectors (the first such).
size_t bestRevolution(const media::Track& track) {
    size_t best = 0;
    for (size_t r = 1; r < track.revolutionCount(); ++r)
        if (goodSectors(track.revolution(r)) > goodSectors(track.revolution(best))) best = r;
    return best;
}

// Each track of one revolution: for ImageDisk its kept copies, for HFE its
// best revolution (counted in `chosen`, from 1).
media::Diskette singleRevolution(const media::Diskette& in, OutKind kind, std::map<size_t, unsigned>& chosen,
                                 std::vector<std::string>& leftOut) {
    media::Diskette out;
    out.tpi = in.tpi;
    for (const auto& [place, track] : in.tracks) {
        media::Track one = track;
        if (!track.revolutions.empty()) {
            const size_t best = bestRevolution(track);
            one.keepShownRevolution();
            one.sectors = kind == OutKind::ImageDisk ? keptSectors(track) : track.revolution(best);
            if (kind == OutKind::ImageDisk) leaveOutUnrecordable(one.sectors, track, leftOut);
            if (kind == OutKind::Hfe) ++chosen[best + 1];
        }
        out.tracks[place] = std::move(one);
    }
    return out;
}

// The capture IN; of a flux capture that becomes HFE, also each side's
// cells of its best revolution, the one whose sectors it takes.
bool load(const std::string& path, OutKind kind, media::Diskette& diskette, media::RecordedTracks& cells,
          std::string& errorLine, std::vector<std::string>& warnings) {
    if (kind == OutKind::Hfe && media::isFluxCaptureFile(path)) {
        media::flux::ChosenCells chosen{bestRevolution, {}};
        if (!media::flux::loadCapture(path, diskette, warnings, errorLine, &chosen)) return false;
        cells = std::move(chosen.tracks);
        return true;
    }
    media::ImdExtras extras;
    return loadDisketteImage(path, diskette, extras, errorLine, warnings);
}

bool save(const std::string& path, OutKind kind, const media::Diskette& diskette, const media::RecordedTracks& cells,
          std::string& errorLine) {
    if (kind == OutKind::ImageDisk) return media::saveImdFile(path, diskette, {}, VD_IMAGE_WRITER, errorLine);
    std::vector<uint8_t> bytes;
    std::string reason;
    if (media::encodeHfe(diskette, bytes, reason, cells) && media::replaceFile(path, bytes, reason)) return true;
    errorLine = path + ": cannot save the image: " + reason;
    return false;
}

std::string summaryOf(const std::string& in, const std::string& out, const media::Diskette& diskette,
                      const std::map<size_t, unsigned>& chosen, const std::vector<std::string>& leftOut) {
    size_t sectors = 0, crc = 0, deleted = 0, noData = 0;
    for (const auto& [place, track] : diskette.tracks)
        for (const media::Sector& s : track.sectors) {
            ++sectors;
            crc += s.crcError();
            deleted += s.deleted();
            noData += !s.hasData();
        }
    std::string text = in + " -> " + out + ": " + std::to_string(diskette.tracks.size()) + " track sides, " +
                       std::to_string(sectors) + " sectors (" + std::to_string(deleted) + " deleted, " +
                       std::to_string(crc) + " with a CRC error, " + std::to_string(noData) + " without data)\n";
    if (!leftOut.empty()) {
        text += "left out (seen only behind an ID whose CRC fails, of another size than the track's):";
        for (const std::string& place : leftOut) text += " " + place;
        text += "\n";
    }
    if (chosen.empty()) return text;
    text += "revolution taken (the most good sectors):";
    for (const auto& [revolution, sides] : chosen)
        text += " " + std::to_string(revolution) + " on " + std::to_string(sides) + (sides == 1 ? " side" : " sides");
    return text + "\n";
}

int run(const ParsedOptions& options, Console& console) {
    const Subcommand* self = findSubcommand("convert");
    const std::string& in = options.operands[0];
    const std::string& out = options.operands[1];
    const OutKind kind = outKindOf(out);
    if (kind == OutKind::Unknown) return usageError(console, self, out + ": the name ends in neither .imd nor .hfe");
    media::Diskette diskette;
    media::RecordedTracks cells;
    std::string error;
    std::vector<std::string> warnings;
    if (!load(in, kind, diskette, cells, error, warnings)) return hostError(console, error);
    printWarnings(console, warnings);
    std::map<size_t, unsigned> chosen;
    std::vector<std::string> leftOut;
    const media::Diskette converted = singleRevolution(diskette, kind, chosen, leftOut);
    if (!save(out, kind, converted, cells, error)) return hostError(console, error);
    console.out << summaryOf(in, out, converted, chosen, leftOut);
    return leftOut.empty() ? EXIT_DONE : EXIT_DONE_WITH_FINDINGS;
}

}  // namespace

Subcommand convertSubcommand() {
    return {"convert", "IN OUT", "a capture (flux, HFE, ImageDisk) into an ImageDisk or HFE image", DESCRIPTION,
            {}, 2, 2, run};
}

}  // namespace vdtool
