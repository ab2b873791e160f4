// The three containers read back what the fixture wrote: each quirk of the
// files in the wild, each refusal with its file, offset and reason.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "media/flux/capture.h"
#include "media/flux/flux.h"
#include "media/flux/kryoflux.h"
#include "media/flux/mfi.h"
#include "media/flux/scp.h"
#include "media/flux/flux_decoder.h"
#include "tests/flux/decoded.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"

namespace {

using media::flux::FluxError;
using media::flux::FluxTrack;

media::Diskette smallDisk(media::Recording recording, media::RecordedRate rate, uint8_t sides = 2) {
    fixture::Layout layout;
    layout.tracks = 2;
    layout.sides = sides;
    layout.sectors = recording == media::Recording::MFM ? 16 : 10;
    layout.firstSector = 1;
    layout.interleave = 3;
    layout.sizeCode = 1;
    layout.recording = recording;
    layout.rate = rate;
    return fixture::makeDiskette(layout);
}

std::vector<FluxTrack> fluxOf(const media::Diskette& disk, const fixture::flux::FluxOptions& options = {}) {
    std::vector<FluxTrack> flux;
    std::string error;
    EXPECT_TRUE(fixture::flux::diskFlux(disk, options, flux, error)) << error;
    return flux;
}

// Every track of the reader decoded: each revolution must hold its track's sectors.
void expectReadsBack(media::flux::FluxReader& reader, const media::Diskette& disk, size_t revolutions) {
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
    const media::Diskette both = smallDisk(media::Recording::MFM, media::RecordedRate::K250);
    media::Diskette side1 = smallDisk(media::Recording::FM, media::RecordedRate::K250, 2);
    for (auto it = side1.tracks.begin(); it != side1.tracks.end();)
        it = it->first.second == 0 ? (side1.tracks.erase(it->first), side1.tracks.begin()) : std::next(it);
    struct Case {
        const char* name;
        const media::Diskette* disk;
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
        {"no durations", &both, {.noDurations = true}, 3, false},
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
    const media::Diskette disk = smallDisk(media::Recording::MFM, media::RecordedRate::K300);
    fixture::flux::FluxOptions options;
    options.tailBytes = 200;
    const std::vector<FluxTrack> flux = fluxOf(disk, options);
    // Named NAMEcc.h.raw, NAME empty or not; from the folder and from any one file of it.
    for (const std::string name : {"disk", ""})
    for (const bool fromFile : {false, true}) {
        const flux_test::TempFolder temp("flux_stream_set");
        const std::filesystem::path& folder = temp.path;
        ASSERT_FALSE(folder.empty());
        std::string error;
        ASSERT_TRUE(fixture::flux::writeStreamSet(folder.string(), name, flux, error, {.sampleClock = 24e6}));
        const std::string path = fromFile ? (folder / (name + "01.1.raw")).string() : folder.string();
        SCOPED_TRACE(path);
        FluxError e;
        auto reader = media::flux::openCapture(path, e);
        ASSERT_TRUE(reader) << media::flux::describe(e);
        expectReadsBack(*reader, disk, 3);
        // Timed by KFInfo's clock, not the default one 0.11 % off: 360 rpm to the nanosecond's rounding.
        FluxTrack track;
        ASSERT_TRUE(reader->readTrack(0, track, e));
        EXPECT_NEAR(static_cast<double>(track.revolutionDuration(1)), 60e9 / 360, 200);
    }
}

TEST(FluxMfi, ReadsBackOneRevolution) {
    const media::Diskette disk = smallDisk(media::Recording::FM, media::RecordedRate::K250);
    const std::vector<uint8_t> file = fixture::flux::writeMfi(fluxOf(disk));
    FluxError error;
    auto reader = media::flux::mfi::open(std::make_unique<media::flux::MemorySource>("t.mfi", file.data(), file.size()), error);
    ASSERT_TRUE(reader) << media::flux::describe(error);
    expectReadsBack(*reader, disk, 1);
}

// One track side, for the refusals: small files with a fault put in.
std::vector<FluxTrack> oneSide() {
    media::Diskette disk = smallDisk(media::Recording::FM, media::RecordedRate::K500, 1);
    disk.tracks.erase({1, 0});
    fixture::flux::FluxOptions options;
    options.revolutions = 1;
    return fluxOf(disk, options);
}

void put32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Refusal {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t offset;
    const char* says;
};

// Opened and every track read: the first refusal, as the user sees it.
std::string firstRefusal(std::unique_ptr<media::flux::FluxReader> reader, FluxError& error) {
    if (!reader) return media::flux::describe(error);
    for (size_t i = 0; i < reader->tracks().size(); ++i) {
        FluxTrack track;
        if (!reader->readTrack(i, track, error)) return media::flux::describe(error);
    }
    return "";
}

void expectRefusals(const std::vector<Refusal>& cases, const char* name, const char* format,
                    std::unique_ptr<media::flux::FluxReader> (*open)(std::unique_ptr<media::flux::ByteSource>,
                                                                     FluxError&)) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        FluxError error;
        const std::string line = firstRefusal(
            open(std::make_unique<media::flux::MemorySource>(name, c.file.data(), c.file.size()), error), error);
        const std::string head = std::string(name) + ": invalid " + format + " at byte " + std::to_string(c.offset) + ": ";
        EXPECT_EQ(line.substr(0, head.size()), head);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
}

TEST(FluxScp, RefusesMalformedFiles) {
    const std::vector<uint8_t> good = fixture::flux::writeScp(oneSide());
    const size_t track = 0x10 + 4 * 168;  // the only track's header
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = good;
        f[at] = v;
        return f;
    };
    auto with32 = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> f = good;
        put32(f, at, v);
        return f;
    };
    expectRefusals({{"short header", std::vector<uint8_t>(good.begin(), good.begin() + 12), 0, "header"},
                    {"32-bit cells", with(0x09, 1), 0x09, "not 16-bit"},
                    {"three heads", with(0x0A, 3), 0x0A, "heads 3"},
                    {"no revolutions", with(0x05, 0), 0x05, "revolutions 0"},
                    {"track outside the file", with32(0x10, 0x7FFFFFFF), 0x10, "outside the file"},
                    {"no TRK", with(track, 'X'), track, "no TRK"},
                    {"another track's header", with(track + 3, 5), track + 3, "says track 5"},
                    {"flux past the end", with32(track + 8, 0x01000000), track + 4, "past the end"}},
                   "t.scp", "SCP capture", &media::flux::scp::open);
}

TEST(FluxMfi, RefusesMalformedFiles) {
    const std::vector<uint8_t> good = fixture::flux::writeMfi(oneSide());
    const size_t entry = 32, data = 32 + 16;
    auto with32 = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> f = good;
        put32(f, at, v);
        return f;
    };
    std::vector<uint8_t> old = good;
    std::memcpy(old.data(), "MESSFLOPPYIMAGE", 16);
    std::vector<uint8_t> spoiled = good;
    spoiled[data + 2] ^= 0xFF;
    expectRefusals({{"older layout", old, 0, "older"},
                    {"quarter-track resolution 3", with32(16, 0xC0000001), 16, "resolution 3"},
                    {"three heads", with32(20, 3), 20, "3 heads"},
                    {"table past the end", std::vector<uint8_t>(good.begin(), good.begin() + 40), 32, "table"},
                    {"size not of words", with32(entry + 8, 4001), entry + 8, "not a track's words"},
                    {"data past the end", with32(entry + 4, 0x00FFFFFF), entry, "past the end"},
                    {"data that do not decompress", spoiled, data, "decompress"}},
                   "t.mfi", "MFI capture", &media::flux::mfi::open);
}

TEST(FluxStream, RefusesMalformedFiles) {
    fixture::flux::StreamOptions wrong;
    wrong.wrongPositionInfoBlock = 0;
    const std::vector<uint8_t> misplaced = fixture::flux::writeStream(oneSide()[0], wrong);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* says;
    };
    const std::vector<uint8_t> info = {0x0D, 0x04, 0x08, 0x00, 's', 'c', 'k', '=', 'f', 'a', 's', 't'};
    const Case cases[] = {
        {"stream position off by one", misplaced, "stream position"},
        {"file ends inside a Flux3", {0x20, 0x0C, 0x12}, "inside a Flux3"},
        {"file ends inside a block", {0x20, 0x0D, 0x02, 0x0C, 0x00, 0x01}, "inside an out-of-band block"},
        {"unknown block", {0x20, 0x0D, 0x07, 0x00, 0x00}, "type 7"},
        {"a clock that is none", info, "sck= is not a clock"},
        {"the device's error", {0x20, 0x0D, 0x03, 0x08, 0x00, 1, 0, 0, 0, 2, 0, 0, 0}, "with error 2"},
        {"index past the stream", {0x20, 0x0D, 0x02, 0x0C, 0x00, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "past the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::flux::MemorySource source("t00.0.raw", c.file.data(), c.file.size());
        FluxTrack track;
        FluxError error;
        ASSERT_FALSE(media::flux::kryoflux::decodeStream(source, track, error));
        EXPECT_NE(error.what.find(c.says), std::string::npos) << error.what;
        EXPECT_EQ(media::flux::describe(error).rfind("t00.0.raw: invalid stream file at byte ", 0), 0u);
        // Every fault but a short file lies at a block: its 0Dh.
        if (error.what.find("ends inside") == std::string::npos) {
            EXPECT_EQ(c.file[error.offset], 0x0D);
        }
    }
}

// A diskette of FM and MFM tracks with every mark and state, through a file
// on disk: every revolution of every track as it was encoded.
TEST(FluxCapture, DecodesEveryTrackOfAMixedDiskette) {
    media::Diskette disk = smallDisk(media::Recording::MFM, media::RecordedRate::K250);
    fixture::Layout fm;
    fm.sectors = 10;
    fm.firstSector = 1;
    fm.interleave = 2;
    fm.recording = media::Recording::FM;
    for (uint8_t head = 0; head < 2; ++head) disk.tracks[{0, head}] = fixture::makeTrack(fm, 0, head);
    for (uint8_t c = 0; c < 2; ++c) {
        auto& sectors = disk.tracks[{c, 1}].sectors;
        sectors[1].mark = media::DataMark::Deleted;
        sectors[2].state = media::SectorState::CrcError;
        sectors[3].state = media::SectorState::NoData;
        sectors[3].data.clear();
        sectors[4].mark = media::DataMark::Deleted;
        sectors[4].state = media::SectorState::CrcError;
    }
    const flux_test::TempFolder temp("flux_mixed");
    const auto path = temp.path / "mixed.scp";
    std::string error;
    ASSERT_TRUE(fixture::dsk::writeFile(path.string(), fixture::flux::writeScp(fluxOf(disk)), error));
    media::flux::DecodedCapture capture;
    ASSERT_TRUE(media::flux::decodeCapture(path.string(), capture, error)) << error;
    ASSERT_EQ(capture.tracks.size(), disk.tracks.size());
    for (const media::flux::DecodedFluxTrack& track : capture.tracks) {
        const media::Track& want = disk.tracks[{track.cylinder, track.head}];
        SCOPED_TRACE(testing::Message() << "track " << int(track.cylinder) << "." << int(track.head));
        EXPECT_EQ(track.rate.recording, want.recording);
        ASSERT_EQ(track.revolutions.size(), 3u);
        for (const auto& revolution : track.revolutions) {
            EXPECT_EQ(flux_test::difference(want, revolution), "");
            EXPECT_NEAR(media::flux::revolutionRpm(revolution), 300, 0.5);
        }
        const media::Track model = media::flux::trackOf(track, 2);
        EXPECT_EQ(model.rate, want.rate);
        EXPECT_EQ(model.recording, want.recording);
    }
}

TEST(FluxCapture, RecognisesByContentAndRefusesTheRest) {
    const flux_test::TempFolder temp("flux_capture_kinds");
    const std::filesystem::path& folder = temp.path;
    ASSERT_FALSE(folder.empty());
    const std::vector<FluxTrack> flux = oneSide();
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Case cases[] = {
        {"scp.img", fixture::flux::writeScp(flux), true},
        {"mfi.bin", fixture::flux::writeMfi(flux), true},
        {"stream.dat", fixture::flux::writeStream(flux[0]), true},
        {"text.scp", {'h', 'e', 'l', 'l', 'o'}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (folder / c.file).string();
        std::string why;
        ASSERT_TRUE(fixture::dsk::writeFile(path, c.bytes, why)) << why;
        FluxError error;
        auto reader = media::flux::openCapture(path, error);
        ASSERT_EQ(reader != nullptr, c.opens) << media::flux::describe(error);
        if (!c.opens) {
            EXPECT_EQ(media::flux::describe(error), path + ": not a flux capture (SCP, MFI or a stream file)");
        } else {
            EXPECT_EQ(firstRefusal(std::move(reader), error), "");
        }
    }
    // Larger than any capture may be: refused before a byte of it is read
    // (a sparse file, so that the test writes almost nothing).
    const std::string huge = (folder / "huge.scp").string();
    std::string why;
    ASSERT_TRUE(fixture::dsk::writeFile(huge, fixture::flux::writeScp(flux), why)) << why;
    std::filesystem::resize_file(huge, media::flux::MAX_CAPTURE_SIZE + 1);
    FluxError error;
    EXPECT_FALSE(media::flux::openCapture(huge, error));
    EXPECT_EQ(media::flux::describe(error), huge + ": larger than the 256 MiB a capture may be");
}

}  // namespace
