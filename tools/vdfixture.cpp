// vdfixture: sample diskettes and virtual disk files for demos, benchmarks and
// the fuzzer's seed corpus, and listings of virtual disk files side by side.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/hfe.h"
#include "media/imd.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"
#include "tools/fixture/hfe_fixture.h"

namespace {

constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage: vdfixture imd OUT.IMD [LAYOUT]...    a formatted, filled diskette image\n"
    "       vdfixture hfe OUT.HFE [LAYOUT]...    the same diskette as an HFE image\n"
    "       vdfixture dsk OUT.DSK [LAYOUT]...    the virtual disk file of that diskette\n"
    "       vdfixture scp OUT.SCP [FLUX] [LAYOUT]...  that diskette as a flux capture\n"
    "       vdfixture print FILE.DSK             one line per used entry\n"
    "       vdfixture compare A.DSK B.DSK        side by side; exit 1 when they differ\n"
    "       vdfixture corpus FOLDER [imd|hfe|scp|stream|mfi]\n"
    "                                            small images of every record kind\n"
    "LAYOUT: --tracks=N --sides=1|2 --sectors=N --first=N --interleave=N --size=CODE\n"
    "        --fm --mfm --rate=250|300|500 --seed=N\n"
    "        --deleted=C.H.R --crc=C.H.R --unavailable=C.H.R (repeatable)\n"
    "        --spoil=C.H.R:BYTE (repeatable): a bit of that data byte turned, the\n"
    "          good data's CRC kept, as a bad read of the sector's cells holds it\n"
    "FLUX:   --revolutions=N --jitter=NS --speed=PERMILLE (fast) --bad-in=REV:R (record R\n"
    "        with a CRC error in revolution REV, from 0, of every track) --bad-cylinder=C\n"
    "        (of cylinder C's only)\n";

struct Marks {
    std::vector<std::string> deleted, crc, unavailable, spoiled;
};

bool parseNumber(const char* text, unsigned max, unsigned& value) {
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (!*text || *end || n > max) return false;
    value = static_cast<unsigned>(n);
    return true;
}

bool parseByteOption(const std::string& arg, const char* name, uint8_t& field, bool& bad) {
    std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    unsigned value = 0;
    bad = !parseNumber(arg.c_str() + prefix.size(), 255, value);
    field = static_cast<uint8_t>(value);
    return true;
}

bool parseLayout(int argc, char** argv, int first, fixture::Layout& layout, Marks& marks) {
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        bool bad = false;
        unsigned value = 0;
        if (parseByteOption(arg, "--tracks", layout.tracks, bad) ||
            parseByteOption(arg, "--sides", layout.sides, bad) ||
            parseByteOption(arg, "--sectors", layout.sectors, bad) ||
            parseByteOption(arg, "--first", layout.firstSector, bad) ||
            parseByteOption(arg, "--interleave", layout.interleave, bad) ||
            parseByteOption(arg, "--size", layout.sizeCode, bad)) {
        } else if (arg == "--fm") {
            layout.recording = media::Recording::FM;
        } else if (arg == "--mfm") {
            layout.recording = media::Recording::MFM;
        } else if (arg == "--rate=250") {
            layout.rate = media::RecordedRate::K250;
        } else if (arg == "--rate=300") {
            layout.rate = media::RecordedRate::K300;
        } else if (arg == "--rate=500") {
            layout.rate = media::RecordedRate::K500;
        } else if (arg.rfind("--seed=", 0) == 0) {
            bad = !parseNumber(arg.c_str() + 7, 0xFFFFFFFFu, value);
            layout.seed = value;
        } else if (arg.rfind("--deleted=", 0) == 0) {
            marks.deleted.push_back(arg.substr(10));
        } else if (arg.rfind("--crc=", 0) == 0) {
            marks.crc.push_back(arg.substr(6));
        } else if (arg.rfind("--unavailable=", 0) == 0) {
            marks.unavailable.push_back(arg.substr(14));
        } else if (arg.rfind("--spoil=", 0) == 0) {
            marks.spoiled.push_back(arg.substr(8));
        } else {
            bad = true;
        }
        if (bad) {
            std::fprintf(stderr, "vdfixture: %s: not a layout option or not a valid value\n",
                         arg.c_str());
            return false;
        }
    }
    if (layout.sides < 1 || layout.sides > 2 || layout.sizeCode > 6) {
        std::fprintf(stderr, "vdfixture: sides must be 1 or 2 and the size code at most 6\n");
        return false;
    }
    return true;
}

// "C.H.R" names a sector by its physical cylinder, head and ID record.
media::Sector* markedSector(media::Diskette& diskette, const std::string& place) {
    unsigned c, h, r;
    char tail;
    if (std::sscanf(place.c_str(), "%u.%u.%u%c", &c, &h, &r, &tail) != 3 || c > 255 || h > 1 ||
        r > 255)
        return nullptr;
    return fixture::findSector(diskette, static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                               static_cast<uint8_t>(r));
}

// "C.H.R:BYTE": that data byte of the sector spoiled.
bool applySpoil(media::Diskette& diskette, const std::string& place) {
    const size_t colon = place.find(':');
    const std::string sectorPlace = place.substr(0, colon);
    media::Sector* sector = markedSector(diskette, sectorPlace);
    unsigned offset = 0;
    if (colon == std::string::npos || !sector || !sector->hasData() ||
        !parseNumber(place.c_str() + colon + 1, 0xFFFF, offset) || offset >= sector->data.size()) {
        std::fprintf(stderr, "vdfixture: %s: no such data byte (C.H.R:BYTE)\n", place.c_str());
        return false;
    }
    unsigned c = 0, h = 0;
    std::sscanf(sectorPlace.c_str(), "%u.%u", &c, &h);
    const media::Track* track = diskette.find(static_cast<uint8_t>(c), static_cast<uint8_t>(h));
    fixture::spoilData(*sector, track->recording, {offset});
    return true;
}

bool applyMarks(media::Diskette& diskette, const Marks& marks) {
    struct Kind {
        const std::vector<std::string>& places;
        void (*apply)(media::Sector&);
    };
    const Kind kinds[] = {
        {marks.deleted, [](media::Sector& s) { s.mark = media::DataMark::Deleted; }},
        {marks.crc, [](media::Sector& s) { s.state = media::SectorState::CrcError; }},
        {marks.unavailable, [](media::Sector& s) { s.state = media::SectorState::NoData; s.data.clear(); }},
    };
    for (const Kind& kind : kinds) {
        for (const std::string& place : kind.places) {
            media::Sector* sector = markedSector(diskette, place);
            if (!sector) {
                std::fprintf(stderr, "vdfixture: %s: no such sector (C.H.R)\n", place.c_str());
                return false;
            }
            kind.apply(*sector);
        }
    }
    for (const std::string& place : marks.spoiled)
        if (!applySpoil(diskette, place)) return false;
    return true;
}

enum class Output { ImageDisk, Hfe, VirtualDisk, Scp };

// The flux options among the arguments, taken out of them.
bool takeFluxOptions(int& argc, char** argv, fixture::flux::FluxOptions& options) {
    int kept = 3;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned value = 0, record = 0;
        const auto number = [&](const char* name, unsigned max) {
            const std::string prefix = std::string(name) + "=";
            return arg.rfind(prefix, 0) == 0 && parseNumber(arg.c_str() + prefix.size(), max, value);
        };
        if (number("--revolutions", 5)) {
            options.revolutions = value;
        } else if (number("--jitter", 1000)) {
            options.jitterNs = value;
        } else if (number("--speed", 100)) {
            options.speedError = value / 1000.0;
        } else if (arg.rfind("--bad-in=", 0) == 0 && std::sscanf(arg.c_str(), "--bad-in=%u:%u", &value, &record) == 2) {
            options.crcErrorRevolution = static_cast<int>(value);
            options.crcErrorRecord = static_cast<uint8_t>(record);
        } else if (number("--bad-cylinder", 255)) {
            options.crcErrorCylinder = static_cast<int>(value);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options.revolutions > 0;
}

bool writeCapture(const char* path, const media::Diskette& diskette, const fixture::flux::FluxOptions& options) {
    std::vector<media::flux::FluxTrack> flux;
    std::string error;
    if (fixture::flux::diskFlux(diskette, options, flux, error) &&
        fixture::dsk::writeFile(path, fixture::flux::writeScp(flux), error)) {
        size_t transitions = 0;
        for (const media::flux::FluxTrack& track : flux) transitions += track.intervals.size();
        std::printf("%s: %zu flux transitions\n", path, transitions);
        return true;
    }
    std::fprintf(stderr, "vdfixture: %s\n", error.c_str());
    return false;
}

int makeImage(int argc, char** argv, Output output) {
    fixture::Layout layout;
    Marks marks;
    fixture::flux::FluxOptions flux;
    if (output == Output::Scp && !takeFluxOptions(argc, argv, flux)) return EXIT_USAGE;
    if (!parseLayout(argc, argv, 3, layout, marks)) return EXIT_USAGE;
    media::Diskette diskette = fixture::makeDiskette(layout);
    if (!applyMarks(diskette, marks)) return EXIT_USAGE;
    std::string error;
    if (output == Output::Scp) return writeCapture(argv[2], diskette, flux) ? EXIT_SUCCESS : EXIT_USAGE;
    bool ok = output == Output::VirtualDisk
                  ? fixture::dsk::writeFile(
                        argv[2], fixture::dsk::encode(fixture::dsk::fromDiskette(diskette)), error)
              : output == Output::Hfe ? fixture::hfe::writeHfe(argv[2], diskette, error)
                                      : fixture::writeImd(argv[2], diskette, error);
    if (!ok) std::fprintf(stderr, "vdfixture: %s\n", error.c_str());
    return ok ? EXIT_SUCCESS : EXIT_USAGE;
}

bool loadDisk(const char* path, fixture::dsk::VirtualDisk& disk) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fixture::dsk::readFile(path, bytes, error)) {
        std::fprintf(stderr, "vdfixture: %s\n", error.c_str());
        return false;
    }
    disk = fixture::dsk::decode(bytes);
    return true;
}

int printDisk(const char* path) {
    fixture::dsk::VirtualDisk disk;
    if (!loadDisk(path, disk)) return EXIT_USAGE;
    std::fputs(fixture::dsk::describe(disk).c_str(), stdout);
    return EXIT_SUCCESS;
}

int compareDisks(const char* left, const char* right) {
    fixture::dsk::VirtualDisk a, b;
    if (!loadDisk(left, a) || !loadDisk(right, b)) return EXIT_USAGE;
    bool same = false;
    std::fputs(fixture::dsk::compare(a, b, same).c_str(), stdout);
    std::printf(same ? "same\n" : "different\n");
    return same ? EXIT_SUCCESS : EXIT_DIFFERENT;
}

// The HFE file of a seed, cut to its first two tracks of a few sectors'
// cells a side, so that the fuzzer works on small inputs; and the same as a
// version 3 file.
constexpr size_t SEED_TRACKS = 2;
constexpr size_t SEED_SIDE_BYTES = 1600;
constexpr size_t SEED_INDEX_AT = 100;

bool writeHfeSeeds(const std::string& path, const media::Diskette& diskette, std::string& error) {
    std::vector<uint8_t> file;
    if (!media::encodeHfe(diskette, file, error)) return false;
    fixture::hfe::Image image = fixture::hfe::split(file);
    image.tracks.resize(SEED_TRACKS);
    image.header[9] = SEED_TRACKS;  // the header's track count
    for (fixture::hfe::TrackData& track : image.tracks)
        for (std::vector<uint8_t>& side : track.side)
            if (side.size() > SEED_SIDE_BYTES) side.resize(SEED_SIDE_BYTES);
    const std::vector<uint8_t> small = fixture::hfe::join(image);
    return fixture::dsk::writeFile(path + ".hfe", small, error) &&
           fixture::dsk::writeFile(path + "-v3.hfe",
                                   fixture::hfe::toVersion3(small, SEED_INDEX_AT), error);
}

// A flux capture of a seed: its first two tracks, two revolutions each, cut
// to a few sectors' transitions, as SCP, MFI or stream files (one a side).
constexpr size_t SEED_TRANSITIONS = 3000;

bool writeFluxSeeds(const std::string& path, const media::Diskette& diskette, const std::string& kind,
                    std::string& error) {
    fixture::flux::FluxOptions options;
    options.revolutions = 2;
    options.jitterNs = 150;
    options.speedError = 0.02;
    std::vector<media::flux::FluxTrack> flux;
    if (!fixture::flux::diskFlux(diskette, options, flux, error)) return false;
    flux.resize(std::min(flux.size(), SEED_TRACKS));
    for (media::flux::FluxTrack& track : flux) track = fixture::flux::cutFlux(track, SEED_TRANSITIONS);
    if (kind == "scp") return fixture::dsk::writeFile(path + ".scp", fixture::flux::writeScp(flux), error);
    if (kind == "mfi") return fixture::dsk::writeFile(path + ".mfi", fixture::flux::writeMfi(flux), error);
    fixture::flux::StreamOptions clocked;
    clocked.sampleClock = 24'000'000;
    const media::flux::FluxTrack& first = flux.front();
    return fixture::dsk::writeFile(path + fixture::flux::streamFileName("", first.cylinder, first.head),
                                   fixture::flux::writeStream(first), error) &&
           fixture::dsk::writeFile(path + "-clocked.raw", fixture::flux::writeStream(flux.back(), clocked), error);
}

// Seeds for an image reader's fuzzer: small, and between them every mode,
// map and record type; as ImageDisk or HFE files.
int writeCorpus(const std::string& folder, const std::string& kind) {
    struct Seed {
        const char* name;
        fixture::Layout layout;
    };
    const Seed seeds[] = {
        {"fm250", {2, 1, 3, 1, 1, 0, media::Recording::FM, media::RecordedRate::K250, 1}},
        {"mfm300", {1, 2, 4, 0, 2, 1, media::Recording::MFM, media::RecordedRate::K300, 2}},
        {"fm500", {1, 1, 2, 1, 1, 2, media::Recording::FM, media::RecordedRate::K500, 3}},
        {"mfm250", {2, 2, 5, 1, 3, 1, media::Recording::MFM, media::RecordedRate::K250, 4}},
    };
    for (const Seed& seed : seeds) {
        media::Diskette diskette = fixture::makeDiskette(seed.layout);
        auto& sectors = diskette.tracks.begin()->second.sectors;
        // Every record kind: deleted, CRC error, both, unavailable, compressed.
        sectors[0].mark = media::DataMark::Deleted;
        sectors[1].state = media::SectorState::CrcError;
        if (sectors.size() > 2) {
            sectors[2].mark = media::DataMark::Deleted;
            sectors[2].state = media::SectorState::CrcError;
            sectors[2].data.assign(sectors[2].data.size(), 0xE5);
        }
        if (sectors.size() > 3) {
            sectors[3].state = media::SectorState::NoData;
            sectors[3].data.clear();
        }
        sectors.back().c = 0x7F;  // a cylinder map
        sectors.back().h = 1;     // and a head map on side 0
        diskette.tracks[{0x50, 0}] = media::Track{};  // a track with no sectors
        diskette.tracks[{0x50, 0}].cylinder = 0x50;
        std::string error;
        const std::string path = folder + "/" + seed.name;
        const bool ok = kind == "hfe"   ? writeHfeSeeds(path, diskette, error)
                        : kind == "imd" ? fixture::writeImd(path + ".imd", diskette, error)
                                        : writeFluxSeeds(path, diskette, kind, error);
        if (!ok) {
            std::fprintf(stderr, "vdfixture: %s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if ((command == "imd" || command == "hfe" || command == "dsk" || command == "scp") && argc >= 3)
        return makeImage(argc, argv, command == "dsk"   ? Output::VirtualDisk
                                     : command == "hfe" ? Output::Hfe
                                     : command == "scp" ? Output::Scp
                                                        : Output::ImageDisk);
    if (command == "print" && argc == 3) return printDisk(argv[2]);
    if (command == "compare" && argc == 4) return compareDisks(argv[2], argv[3]);
    const std::string kind = argc == 4 ? argv[3] : "imd";
    if (command == "corpus" && (argc == 3 || argc == 4) && (kind == "imd" || kind == "hfe" || kind == "scp" || kind == "stream" || kind == "mfi"))
        return writeCorpus(argv[2], kind);
    std::fputs(USAGE, command == "--help" ? stdout : stderr);
    return command == "--help" ? EXIT_SUCCESS : EXIT_USAGE;
}
