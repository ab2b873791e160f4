// The main gate: seeded random diskettes read into a virtual disk, written
// back onto a new diskette, and read again; the two virtual disks agree, and
// the first agrees with the diskette. A failure prints its seed and the
// command that repeats it (VD_E2E_SEED picks one seed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

constexpr uint32_t DEFAULT_SEEDS = 8;
constexpr unsigned DELETED_IN_A_HUNDRED = 3;

struct Drive {
    const char* type;
    uint8_t tracks;
    bool twoSides;
    const char* readOptions;   // before the file name
    const char* writeOptions;
};

// Drives and the diskettes they take: 40 tracks in 360 KB and (double-
// stepping) 1.2 MB drives, 80 tracks in a 1.2 MB drive with /H, and in the
// 3.5-inch drives, which always read both sides.
const Drive DRIVES[] = {
    {"0", 40, false, "", ""},      {"0", 40, true, "/2", ""},   {"1", 40, false, "", ""},
    {"1", 40, true, "/2", ""},     {"1", 80, false, "/H", "/H"}, {"1", 80, true, "/H /2", "/H"},
    {"2", 80, true, "", ""},       {"7", 80, true, "", ""},
};

struct Draw {
    Drive drive;
    fixture::Layout first, rest;
    std::vector<Place> deleted;
};

fixture::Layout randomLayout(std::mt19937& random, uint8_t tracks, uint8_t sides, uint32_t seed) {
    const bool mfm = random() % 2;
    fixture::Layout layout;
    layout.tracks = tracks;
    layout.sides = sides;
    layout.recording = mfm ? media::Recording::MFM : media::Recording::FM;
    // Two sectors at least, numbered from 0 or 1.
    layout.sectors = static_cast<uint8_t>(2 + random() % (mfm ? 17 : 9));
    layout.firstSector = static_cast<uint8_t>(random() % 2);
    layout.interleave = static_cast<uint8_t>(1 + random() % 5);
    layout.seed = seed;
    return layout;
}

Draw draw(uint32_t seed) {
    std::mt19937 random(seed);
    Draw d;
    d.drive = DRIVES[random() % std::size(DRIVES)];
    const uint8_t sides = d.drive.twoSides ? 2 : 1;
    d.first = randomLayout(random, 1, sides, seed);
    d.rest = randomLayout(random, d.drive.tracks, sides, seed + 1);
    const media::Diskette diskette = mixedDiskette(d.first, d.rest);
    for (const auto& [place, track] : diskette.tracks)
        for (const media::Sector& s : track.sectors)
            if (random() % 100 < DELETED_IN_A_HUNDRED) d.deleted.emplace_back(s.c, track.head, s.r);
    return d;
}

std::string testBinary() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : "e2e_test";
}

std::vector<uint32_t> seeds() {
    if (const char* one = std::getenv("VD_E2E_SEED")) return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
    std::vector<uint32_t> all;
    for (uint32_t s = 1; s <= DEFAULT_SEEDS; ++s) all.push_back(s);
    return all;
}

TEST_F(EndToEnd, RoundTripsAgree) {
    for (uint32_t seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed) + "; repeat with: VD_E2E_BUILD=" + buildName() +
                     " VD_E2E_SEED=" + std::to_string(seed) + " " + testBinary() +
                     " --gtest_filter=EndToEnd.RoundTripsAgree");
        const Draw d = draw(seed);
        media::Diskette diskette = mixedDiskette(d.first, d.rest);
        for (const Place& p : d.deleted)
            fixture::findSector(diskette, std::get<0>(p), std::get<1>(p), std::get<2>(p))->mark = media::DataMark::Deleted;
        const std::string n = std::to_string(seed);
        writeImage("SRC" + n + ".IMD", diskette);
        const std::string type = std::string("--type=A:") + d.drive.type;

        const Outcome first = read({"--drive=A:SRC" + n + ".IMD", type},
                                   std::string(d.drive.readOptions) + " FIRST" + n);
        ASSERT_EQ(0, first.exitCode) << lastCommand_;
        sidecmp::Rules rules;
        const VirtualDisk one = readDisk("FIRST" + n + ".DSK");
        ASSERT_EQ("", sidecmp::difference(expectedRead(diskette, d.drive.tracks,
                                                        d.drive.twoSides ? 2 : 1, rules),
                                           one, rules))
            << lastCommand_ << "\n" << visible(first.console);

        const Outcome copy = write({"--drive=A:COPY" + n + ".IMD", type},
                                   std::string(d.drive.writeOptions) + " FIRST" + n);
        ASSERT_EQ(visible(cleanWriteConsole(one)), visible(copy.console)) << lastCommand_;

        const Outcome second = read({"--drive=A:COPY" + n + ".IMD", type},
                                    std::string(d.drive.readOptions) + " SECOND" + n);
        ASSERT_EQ(visible(first.console), visible(second.console)) << lastCommand_;
        bool same = false;
        const std::string listing =
            sidecmp::sideBySide(one, readDisk("SECOND" + n + ".DSK"), sidecmp::Rules{}, same);
        ASSERT_TRUE(same) << lastCommand_ << "\n" << listing;
    }
}

// The sector numbers of a track from its lowest, so that two tracks in the
// same cyclic order compare equal wherever their lists began.
std::vector<uint8_t> cyclicNumbers(const media::Track& track) {
    std::vector<uint8_t> numbers;
    for (const media::Sector& s : track.sectors) numbers.push_back(s.r);
    std::rotate(numbers.begin(), std::min_element(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// Each side is read in its own order and written back in it: the new
// diskette holds every track in the source's cyclic order, whatever the
// layout of the tracks before it.
TEST_F(EndToEnd, EachTrackIsWrittenBackInItsOwnOrder) {
    fixture::Layout first{1, 1, 9, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K250, 3};
    fixture::Layout rest{40, 1, 18, 0, 3, 1, media::Recording::MFM, media::RecordedRate::K250, 4};
    media::Diskette diskette = mixedDiskette(first, rest);
    fixture::Layout other{40, 1, 10, 20, 4, 1, media::Recording::FM, media::RecordedRate::K250, 5};
    diskette.tracks[{7, 0}] = fixture::makeTrack(other, 7, 0);
    writeImage("SRC.IMD", diskette);
    const Outcome read1 = read({"--drive=A:SRC.IMD", "--type=A:0"}, "COPY");
    ASSERT_EQ(0, read1.exitCode) << lastCommand_;
    const Outcome written = write({"--drive=A:NEW.IMD", "--type=A:0"}, "COPY");
    ASSERT_EQ(0, written.exitCode) << lastCommand_;
    const media::Diskette copy = loadImage("NEW.IMD");
    for (const auto& [place, track] : diskette.tracks) {
        SCOPED_TRACE("track " + std::to_string(place.first));
        const auto found = copy.tracks.find(place);
        ASSERT_TRUE(found != copy.tracks.end());
        const media::Track& written = found->second;
        EXPECT_EQ(cyclicNumbers(track), cyclicNumbers(written));
        EXPECT_EQ(track.recording, written.recording);
    }
    EXPECT_EQ(diskette.tracks.size(), copy.tracks.size());
}

}  // namespace
}  // namespace e2e
