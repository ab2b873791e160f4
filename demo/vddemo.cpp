// vddemo: the sample diskette of `make demo`, and the comparison of the two
// virtual disks that the demo reads, side by side.
#include <cstdio>
#include <string>
#include <vector>

#include "demo/side_compare.h"
#include "tools/fixture/fixture.h"

namespace {

constexpr int EXIT_SAME = 0;
constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage: vddemo sample OUT.IMD          the demo's sample diskette\n"
    "       vddemo compare FIRST.DSK COPY.DSK\n"
    "                                      side by side; exit 1 when they differ\n";

constexpr uint32_t SAMPLE_SEED = 1984;
constexpr uint8_t SAMPLE_TRACKS = 40;

// Track 0 in single density with 10 sectors, the others in double density
// with 18, both numbered from 1 and interleaved, as many such diskettes were.
const fixture::Layout TRACK_ZERO{1, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250,
                                 SAMPLE_SEED};
const fixture::Layout OTHER_TRACKS{SAMPLE_TRACKS, 1, 18, 1, 3, 1, media::Recording::MFM,
                                   media::RecordedRate::K250, SAMPLE_SEED};

struct Place {
    uint8_t cylinder, head, record;
};
const Place DELETED_SECTORS[] = {{0, 0, 4}, {5, 0, 7}, {20, 0, 12}, {39, 0, 18}};
const Place CRC_ERROR_SECTOR = {12, 0, 9};

media::Diskette sampleDiskette() {
    media::Diskette diskette = fixture::makeDiskette(OTHER_TRACKS);
    diskette.tracks[{0, 0}] = fixture::makeTrack(TRACK_ZERO, 0, 0);
    for (const Place& p : DELETED_SECTORS)
        fixture::findSector(diskette, p.cylinder, p.head, p.record)->mark = media::DataMark::Deleted;
    const Place& c = CRC_ERROR_SECTOR;
    fixture::findSector(diskette, c.cylinder, c.head, c.record)->state = media::SectorState::CrcError;
    return diskette;
}

int writeSample(const std::string& path) {
    std::string error;
    if (!fixture::writeImd(path, sampleDiskette(), error)) {
        std::fprintf(stderr, "vddemo: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    return EXIT_SAME;
}

bool load(const char* path, fixture::dsk::VirtualDisk& disk) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fixture::dsk::readFile(path, bytes, error)) {
        std::fprintf(stderr, "vddemo: %s\n", error.c_str());
        return false;
    }
    disk = fixture::dsk::decode(bytes);
    return true;
}

size_t crcFlags(const fixture::dsk::VirtualDisk& disk) {
    size_t count = 0;
    for (const auto& entry : disk.entries)
        if (entry.flags & fixture::dsk::FLAG_CRC_ERROR) ++count;
    return count;
}

bool hasMarks(const std::vector<fixture::dsk::Entry>& side) {
    for (const auto& entry : side)
        if (entry.flags & (fixture::dsk::FLAG_CRC_ERROR | fixture::dsk::FLAG_DELETED_ANY))
            return true;
    return false;
}

// Sides with a mark, or with a difference, in full; the others in one line.
int compareDisks(const char* firstPath, const char* copyPath) {
    fixture::dsk::VirtualDisk first, copy;
    if (!load(firstPath, first) || !load(copyPath, copy)) return EXIT_USAGE;
    sidecmp::Rules rules;
    rules.ignoreCrcFlag = true;
    const sidecmp::Sides left = sidecmp::sidesOf(first), right = sidecmp::sidesOf(copy);
    bool allSame = sidecmp::difference(first, copy, rules).empty();
    std::printf("   %-36s %s\n", firstPath, copyPath);
    for (const auto& [key, entries] : left) {
        auto other = right.find(key);
        const bool same = other != right.end() && sidecmp::sameSide(entries, other->second, rules);
        if (same && !hasMarks(entries) && !hasMarks(other->second)) {
            std::printf("   track %02u, head %u: %zu sectors alike, in the same cyclic order\n", key.first,
                        key.second, entries.size());
            continue;
        }
        fixture::dsk::VirtualDisk l, r;
        l.entries = entries;
        if (other != right.end()) r.entries = other->second;
        bool ignored;
        std::fputs(sidecmp::sideBySide(l, r, rules, ignored).c_str(), stdout);
    }
    const size_t before = crcFlags(first), after = crcFlags(copy);
    std::printf("('*' a difference, '~' alike but for the CRC-error flag)\n");
    std::printf("CRC-error flags: %zu in %s, %zu in %s\n", before, firstPath, after, copyPath);
    const bool flagsGone = after == 0;
    std::printf("%s\n", allSame && flagsGone
                            ? "same sectors, marks, data and order; the CRC-error flags are gone"
                            : "different");
    return allSame && flagsGone ? EXIT_SAME : EXIT_DIFFERENT;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "sample" && argc == 3) return writeSample(argv[2]);
    if (command == "compare" && argc == 4) return compareDisks(argv[2], argv[3]);
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}
