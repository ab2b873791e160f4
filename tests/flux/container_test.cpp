// The three containers read back what the fixture wrote: each quirk of the
// files in the wild, each refusal with its file, offset and reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/flux/flux.h"
#include "media/flux/kryoflux.h"
#include "media/flux/mfi.h"
#include "media/flux/scp.h"
#include "media/flux/track_decoder.h"
#include "tests/flux/decoded.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"

namespace {

using media::flux::FluxError;
using media::flux::FluxTrack;

sim::Diskette smallDisk(sim::Recording recording, sim::RecordedRate rate, uint8_t sides = 2) {
    fixture::Layout layout;
    layout.tracks = 2;
    layout.sides = sides;
    layout.sectors = recording == sim::Recording::MFM ? 16 : 10;
    layout.firstSector = 1;
    layout.interleave = 3;
    layout.sizeCode = 1;
    layout.recording = recording;
    layout.rate = rate;
    return fixture::makeDiskette(layout);
}

std::vector<FluxTrack> fluxOf(const sim::Diskette& disk, const fixture::flux::FluxOptions& options = {}) {
    std::vector<FluxTrack> flux;
    std::string error;
    EXPECT_TRUE(fixture::flux::diskFlux(disk, options, flux, error)) << error;
    return flux;
}

// Every track of the reader decoded: each revolution must hold its track's sectors.
void expectReadsBack(media::flux::FluxReader& reader, const sim::Diskette& disk, size_t revolutions) {
    ASSERT_EQ(reader.tracks().size(), disk.tracks.size());
    for (size_t i = 0; i < reader.tracks().size(); ++i) {
        FluxTrack track;
        FluxError error;
        ASSERT_TRUE(reader.readTrack(i, track, error)) << media::flux::describe(error);
        const auto it = disk.tracks.find({track.cylinder, track.head});
        ASSERT_NE(it, disk.tracks.end()) << int(track.cylinder) << "." << int(track.head);
        media::flux::DecodedFluxTrack decoded;
        ASSERT_TRUE(media::flux::decodeFluxTrack(track, decoded));
        ASSERT_EQ(decoded.revolutions.size(), revolutions);
        for (size_t r = 0; r < revolutions; ++r)
            EXPECT_EQ(flux_test::difference(it->second, decoded.revolutions[r]), "")
                << "track " << int(track.cylinder) << "." << int(track.head) << " revolution " << r;
    }
}

std::unique_ptr<media::flux::FluxReader> openScp(const std::vector<uint8_t>& file, FluxError& error) {
    return media::flux::scp::open(std::make_unique<media::flux::MemorySource>("t.scp", file.data(), file.size()), error);
}

TEST(FluxScp, ReadsBackEveryQuirk) {
    const sim::Diskette both = smallDisk(sim::Recording::MFM, sim::RecordedRate::K250);
    sim::Diskette side1 = smallDisk(sim::Recording::FM, sim::RecordedRate::K250, 2);
    for (auto it = side1.tracks.begin(); it != side1.tracks.end();)
        it = it->first.second == 0 ? (side1.tracks.erase(it->first), side1.tracks.begin()) : std::next(it);
    struct Case {
        const char* name;
        const sim::Diskette* disk;
        fixture::flux::ScpOptions options;
        size_t revolutions;
        bool warns;
    };
    const Case cases[] = {
        {"plain", &both, {}, 3, false},
        {"50 ns ticks", &both, {.resolution = 1}, 3, false},
        {"short table", &both, {.shortTable = true}, 3, false},
        {"bad checksum", &both, {.badChecksum = true}, 3, true},
        {"zero-length revolution", &both, {.zeroRevolution = 1}, 3, false},
        {"footer", &both, {.footer = true}, 3, false},
        {"side 1 only, numbered x 2", &side1, {.heads = 2}, 3, false},
        {"side 1 only, numbered by cylinder", &side1, {.heads = 2, .numberByCylinder = true}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = fixture::flux::writeScp(fluxOf(*c.disk), c.options);
        FluxError error;
        auto reader = openScp(file, error);
        ASSERT_TRUE(reader) << media::flux::describe(error);
        EXPECT_EQ(reader->warnings().size(), c.warns ? 1u : 0u);
        expectReadsBack(*reader, *c.disk, c.revolutions);
    }
}

TEST(FluxStream, ReadsBackAndFindsTheSet) {
    const sim::Diskette disk = smallDisk(sim::Recording::MFM, sim::RecordedRate::K300);
    const auto folder = std::filesystem::temp_directory_path() / "flux_stream_set";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string error;
    fixture::flux::FluxOptions options;
    options.tailBytes = 200;
    ASSERT_TRUE(fixture::flux::writeStreamSet(folder.string(), "disk", fluxOf(disk, options), error,
                                              {.sampleClock = 24e6}));
    // From the folder and from any one file of it.
    for (const std::string& path : {folder.string(), (folder / "disk01.1.raw").string()}) {
        SCOPED_TRACE(path);
        FluxError e;
        auto reader = media::flux::openCapture(path, e);
        ASSERT_TRUE(reader) << media::flux::describe(e);
        expectReadsBack(*reader, disk, 3);
    }
}

TEST(FluxMfi, ReadsBackOneRevolution) {
    const sim::Diskette disk = smallDisk(sim::Recording::FM, sim::RecordedRate::K250);
    const std::vector<uint8_t> file = fixture::flux::writeMfi(fluxOf(disk));
    FluxError error;
    auto reader = media::flux::mfi::open(std::make_unique<media::flux::MemorySource>("t.mfi", file.data(), file.size()), error);
    ASSERT_TRUE(reader) << media::flux::describe(error);
    expectReadsBack(*reader, disk, 1);
}

}  // namespace
