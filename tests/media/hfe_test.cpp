// The HFE container: the header and track list as the format's document lays
// them out, diskettes of every kind through HFE and back (and through
// ImageDisk, HFE and ImageDisk again), version 3 opcodes, broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/hfe.h"
#include "media/imd.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/hfe_fixture.h"
#include "tests/media/layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fixture::Layout;
using hfetest::layout;
using media::RecordedRate;
using media::Recording;
namespace hfe = fixture::hfe;

constexpr std::time_t SOME_TIME = 1700000000;

Bytes encoded(const media::Diskette& diskette) {
    Bytes file;
    std::string error;
    EXPECT_TRUE(media::encodeHfe(diskette, file, error)) << error;
    return file;
}

media::Diskette decoded(const Bytes& file) {
    media::Diskette diskette;
    media::CodecError error;
    EXPECT_TRUE(media::decodeHfe(file.data(), file.size(), diskette, error))
        << "at byte " << error.offset << ": " << error.what;
    return diskette;
}

// Track 0 as `first`, the others as `rest`.
media::Diskette mixed(const Layout& first, const Layout& rest) {
    media::Diskette d = fixture::makeDiskette(rest);
    for (uint8_t h = 0; h < rest.sides; ++h) d.tracks[{0, h}] = fixture::makeTrack(first, 0, h);
    return d;
}

Bytes slice(const Bytes& file, size_t at, size_t count) { return Bytes(file.begin() + at, file.begin() + at + count); }

TEST(HfeWrite, HeaderAndTrackListOfAFortyTrackFmDiskette) {
    const Bytes file = encoded(fixture::makeDiskette(layout(40, 1, 10, Recording::FM)));
    Bytes expected = {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E',
                      0x00,        // revision
                      40, 1,       // tracks, sides
                      0x02,        // ISO/IBM FM
                      0xFA, 0x00,  // 250 kbit/s
                      0x2C, 0x01,  // 300 rpm
                      0x07,        // generic Shugart interface
                      0xFF,
                      0x01, 0x00,  // track list in block 1
                      0xFF,        // write allowed
                      0xFF,        // single step
                      0xFF, 0xFF, 0xFF, 0xFF};  // no other encoding for track 0
    expected.resize(512, 0xFF);
    EXPECT_EQ(slice(file, 0, 512), expected);
    // Block 2 on, 49 blocks a track; 25000 bytes of both sides: one revolution.
    EXPECT_EQ(slice(file, 512, 8), (Bytes{0x02, 0x00, 0xA8, 0x61, 0x33, 0x00, 0xA8, 0x61}));
    EXPECT_EQ(file.size(), 1024u + 40 * 49 * 512);
    // FM cells at twice their own rate: gap byte FF is 1 0 1 0 ..., first cell in bit 0.
    EXPECT_EQ(slice(file, 1024, 4), (Bytes{0x55, 0x55, 0x55, 0x55}));
}

TEST(HfeWrite, AFullDoubleDensityDiskette) {
    const Bytes file = encoded(fixture::makeDiskette(layout(80, 2, 18, Recording::MFM)));
    EXPECT_EQ(file.size(), 2008064u) << "an 80-track two-sided HFE image";
    EXPECT_EQ(slice(file, 9, 3), (Bytes{80, 2, 0x00}));
    // Track 0, side 0: the first sector's ID sync at byte 158 of the track
    // (cells 2528-2543, bytes 316-317 of the side: block 1 of the track).
    EXPECT_EQ(slice(file, 1024 + 512 + 60, 2), (Bytes{0x22, 0x91})) << "4489h, first cell in bit 0";
    EXPECT_EQ(slice(file, 1024 + 512 + 256 + 60, 2), (Bytes{0x22, 0x91})) << "side 1";
    EXPECT_EQ(slice(file, 1024, 2), (Bytes{0x49, 0x2A})) << "gap byte 4E: 9254h";
}

TEST(HfeWrite, RatesEncodingsAndStepping) {
    struct Case {
        const char* name;
        media::Diskette diskette;
        Bytes fields;  // bytes 9-25
    } cases[] = {
        {"300 kbit/s at 360 rpm", fixture::makeDiskette(layout(40, 2, 9, Recording::MFM, RecordedRate::K300, 2)),
         {40, 2, 0x00, 0x2C, 0x01, 0x68, 0x01, 0x07, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"high density", fixture::makeDiskette(layout(80, 2, 18, Recording::MFM, RecordedRate::K500, 2)),
         {80, 2, 0x00, 0xF4, 0x01, 0x2C, 0x01, 0x07, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"FM track 0 on an MFM diskette",
         mixed(layout(1, 2, 10, Recording::FM), layout(40, 2, 18, Recording::MFM)),
         {40, 2, 0x00, 0xFA, 0x00, 0x2C, 0x01, 0x07, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x02}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slice(encoded(c.diskette), 9, 17), c.fields);
    }
    // A 48-tpi diskette: single step for its own 40 tracks, double step for more.
    media::Diskette wide = fixture::makeDiskette(layout(50, 1, 10, Recording::FM));
    wide.tpi = media::TrackDensity::Tpi48;
    const Bytes file = encoded(wide);
    EXPECT_EQ(file[9], 50);
    EXPECT_EQ(file[21], 0x00);
    EXPECT_EQ(decoded(file).tpi, media::TrackDensity::Tpi48);
    // A 96-tpi diskette of few tracks: an 80-track file.
    media::Diskette narrow = fixture::makeDiskette(layout(30, 1, 10, Recording::FM));
    narrow.tpi = media::TrackDensity::Tpi96;
    EXPECT_EQ(encoded(narrow)[9], 80);
    EXPECT_EQ(encoded(media::Diskette{})[9], 40) << "nothing formatted: still a diskette";
}

// Every kind of diskette the fixture builder makes.
std::vector<std::pair<std::string, media::Diskette>> diskettes() {
    std::vector<std::pair<std::string, media::Diskette>> all;
    all.emplace_back("FM, 40 tracks, one side", fixture::makeDiskette(layout(40, 1, 10, Recording::FM)));
    all.emplace_back("MFM, 80 tracks, two sides, interleave 3",
                     fixture::makeDiskette(layout(80, 2, 18, Recording::MFM, RecordedRate::K250, 1, 3)));
    all.emplace_back("FM track 0, MFM others, interleave 2",
                     mixed(layout(1, 2, 10, Recording::FM, RecordedRate::K250, 1, 2),
                           layout(40, 2, 16, Recording::MFM, RecordedRate::K250, 1, 2)));
    all.emplace_back("MFM at 300 kbit/s, 512-byte sectors",
                     fixture::makeDiskette(layout(40, 2, 9, Recording::MFM, RecordedRate::K300, 2)));
    all.emplace_back("high density",
                     fixture::makeDiskette(layout(80, 2, 18, Recording::MFM, RecordedRate::K500, 2)));
    all.emplace_back("FM at 500 kbit/s, 128-byte sectors",
                     fixture::makeDiskette(layout(77, 1, 26, Recording::FM, RecordedRate::K500, 0)));
    media::Diskette marks = fixture::makeDiskette(layout(40, 2, 10, Recording::MFM));
    fixture::findSector(marks, 2, 0, 3)->mark = media::DataMark::Deleted;
    fixture::findSector(marks, 2, 0, 4)->state = media::SectorState::CrcError;
    media::Sector* both = fixture::findSector(marks, 2, 1, 5);
    both->mark = media::DataMark::Deleted;
    both->state = media::SectorState::CrcError;
    media::Sector* missing = fixture::findSector(marks, 3, 1, 1);
    missing->state = media::SectorState::NoData;
    missing->data.clear();
    fixture::findSector(marks, 4, 0, 2)->c = 0x7F;
    fixture::findSector(marks, 4, 0, 3)->h = 1;
    marks.tracks.erase({5, 1});           // never formatted
    marks.tracks[{6, 0}].sectors.clear();  // formatted, no sectors
    all.emplace_back("deleted, CRC errors, without data, odd IDs, missing tracks", std::move(marks));
    media::Diskette rates = fixture::makeDiskette(layout(80, 2, 9, Recording::MFM));
    for (uint8_t h = 0; h < 2; ++h) {
        rates.tracks[{1, h}] = fixture::makeTrack(layout(1, 2, 15, Recording::MFM, RecordedRate::K500, 2), 1, h);
        rates.tracks[{2, h}] = fixture::makeTrack(layout(1, 2, 8, Recording::FM), 2, h);
    }
    all.emplace_back("high density beside double density, FM and MFM", std::move(rates));
    media::Diskette sizes = fixture::makeDiskette(layout(12, 1, 1, Recording::MFM));
    for (uint8_t n = 0; n <= 6; ++n) sizes.tracks[{n, 0}] = fixture::makeTrack(layout(1, 1, n < 3 ? 4 : 1, Recording::MFM, RecordedRate::K250, n), n, 0);
    for (uint8_t n = 0; n <= 5; ++n) sizes.tracks[{uint8_t(6 + n), 0}] = fixture::makeTrack(layout(1, 1, 1, Recording::FM, RecordedRate::K250, n), uint8_t(6 + n), 0);
    all.emplace_back("every sector size", std::move(sizes));
    media::Diskette few = fixture::makeDiskette(layout(40, 1, 10, Recording::FM));
    few.tpi = media::TrackDensity::Tpi96;
    all.emplace_back("96 tpi, 40 tracks", std::move(few));
    media::Diskette many = fixture::makeDiskette(layout(50, 1, 10, Recording::FM));
    many.tpi = media::TrackDensity::Tpi48;
    all.emplace_back("48 tpi, 50 tracks", std::move(many));
    return all;
}

TEST(HfeRoundTrip, EveryDisketteReadsBackAndSavesTheSameBytesAgain) {
    for (const auto& [name, diskette] : diskettes()) {
        SCOPED_TRACE(name);
        const Bytes file = encoded(diskette);
        const media::Diskette back = decoded(file);
        EXPECT_EQ(fixture::difference(diskette, back), "");
        EXPECT_EQ(back.loadedFrom, media::ImageFormat::Hfe);
        EXPECT_TRUE(encoded(back) == file) << "saved unchanged, the same file";
    }
}

// A track whose only ID has a bad CRC, its data field longer than the track:
// read back in the recording it was written in, not in the other one, whose
// cells the long field's bytes can make into phantom IDs (found by the fuzzer).
TEST(HfeRoundTrip, ATrackOfOnlyABadIdKeepsItsRecording) {
    media::Diskette diskette = fixture::makeDiskette(layout(2, 1, 9, Recording::MFM));
    media::Track& track = diskette.tracks[{1, 0}];
    track.sectors.resize(1);
    media::Sector& only = track.sectors.front();
    only.idState = media::IdState::CrcError;
    only.n = 6;  // 8192 bytes: more than the track holds
    only.data.assign(media::sectorDataSize(only.n), 0xBB);
    only.state = media::SectorState::CrcError;
    const media::Diskette back = decoded(encoded(diskette));
    ASSERT_NE(back.tracks.find({1, 0}), back.tracks.end());
    const media::Track& read = back.tracks.find({1, 0})->second;
    EXPECT_EQ(read.recording, Recording::MFM);
    ASSERT_EQ(read.sectors.size(), 1u);
    EXPECT_TRUE(read.sectors.front().idCrcError());
    EXPECT_EQ(read.sectors.front().r, only.r);
}

TEST(HfeRoundTrip, ImageDiskToHfeToImageDiskKeepsTheImageDiskBytes) {
    for (const auto& [name, diskette] : diskettes()) {
        SCOPED_TRACE(name);
        Bytes imd, again;
        std::string error;
        const media::ImdExtras none;
        ASSERT_TRUE(media::encodeImd(diskette, {none, SOME_TIME, "test"}, imd, error)) << error;
        media::Diskette loaded;
        media::ImdExtras extras;
        media::CodecError imdError;
        ASSERT_TRUE(media::decodeImd(imd.data(), imd.size(), loaded, extras, imdError)) << imdError.what;
        const media::Diskette through = decoded(encoded(loaded));
        ASSERT_TRUE(media::encodeImd(through, {extras, SOME_TIME, "test"}, again, error)) << error;
        EXPECT_TRUE(again == imd) << fixture::difference(loaded, through);
    }
}

// FNV-1a, 64 bits: a digest of the bytes written and of what is read back,
// so that a faster codec that lays or finds one cell differently fails.
struct Digest {
    uint64_t value = 0xCBF29CE484222325;
    void add(uint64_t v, unsigned bytes = 1) {
        for (unsigned i = 0; i < bytes; ++i) value = (value ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3;
    }
};

uint64_t digestOf(const Bytes& bytes) {
    Digest d;
    for (uint8_t b : bytes) d.add(b);
    return d.value;
}

// Everything the drive sees of a diskette, positions included.
uint64_t digestOf(const media::Diskette& diskette) {
    Digest d;
    d.add(static_cast<uint8_t>(diskette.tpi));
    d.add(diskette.writeProtected);
    for (const auto& [place, track] : diskette.tracks) {
        d.add(place.first);
        d.add(place.second);
        d.add(static_cast<uint8_t>(track.recording));
        d.add(static_cast<uint8_t>(track.rate));
        d.add(track.sectors.size(), 2);
        for (const media::Sector& s : track.sectors) {
            d.add(s.c | s.h << 8 | s.r << 16 | uint32_t{s.n} << 24, 4);
            d.add(s.hasData() | s.deleted() << 1 | s.crcError() << 2);
            d.add(s.position, 2);
            d.add(s.data.size(), 2);
            for (size_t i = 0; i < s.data.size(); ++i) d.add(s.data[i]);
        }
    }
    return d.value;
}

TEST(HfeRoundTrip, TheBytesWrittenAndTheDisketteReadBackArePinned) {
    // Recorded once from a codec checked against the format's layout, never
    // again; a version 3 file of the same cells reads the same.
    const uint64_t pinned[][2] = {
        {0xE64AD197ABE31F4E, 0xFF4F39C760D13D69},
        {0x295E7C5C70A1247B, 0xF3A98EF45460AB24},
        {0x9C2710F3654E9C4D, 0xB434E3FFC01FC2E3},
        {0x1B454EC26E4BB486, 0x732496E90D6235DD},
        {0xF3AE631E92704C11, 0x977AD90AEE813F84},
        {0xB8490E44C0CCF6BA, 0xF096B47189682F0F},
        {0x5BEE6E5D0B4344C3, 0xCDCE75760827AA07},
        {0xF5C149316BC1EE3E, 0xFF333E6704ABEBE5},
        {0xD93A4FCBE0520DB1, 0xB8E3E0103CECEA78},
        {0x48EA6B2231901606, 0x7124F05A65D989B8},
        {0x8C769F473C5E307B, 0x50AC3AE9F83A31AC},
    };
    const auto all = diskettes();
    ASSERT_EQ(all.size(), std::size(pinned));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].first);
        const Bytes file = encoded(all[i].second);
        EXPECT_EQ(digestOf(file), pinned[i][0]);
        EXPECT_EQ(digestOf(decoded(file)), pinned[i][1]);
        EXPECT_EQ(digestOf(decoded(hfe::toVersion3(file, 2001))), pinned[i][1]);
    }
}

TEST(HfeWrite, RefusesWhatAFileCannotHold) {
    struct Case {
        const char* name;
        Layout layout;
        const char* error;
    } cases[] = {
        {"a 16 KiB sector", layout(1, 1, 1, Recording::MFM, RecordedRate::K250, 7),
         "the track of cylinder 0 needs 32932 bytes a side, more than the 32767 an HFE track holds"},
        {"an 8 KiB FM sector", layout(1, 1, 1, Recording::FM, RecordedRate::K250, 6),
         "the track of cylinder 0 needs 32980 bytes a side, more than the 32767 an HFE track holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        std::string error;
        EXPECT_FALSE(media::encodeHfe(fixture::makeDiskette(c.layout), file, error));
        EXPECT_EQ(error, c.error);
    }
    media::Diskette last;
    last.tracks[{255, 0}] = fixture::makeTrack(layout(1, 1, 1, Recording::MFM), 255, 0);
    Bytes file;
    std::string error;
    EXPECT_FALSE(media::encodeHfe(last, file, error));
    EXPECT_EQ(error, "cylinder 255 is more than an HFE image holds");
}

TEST(HfeRead, VersionThreeOpcodes) {
    const media::Diskette diskette = mixed(layout(1, 2, 10, Recording::FM), layout(40, 2, 18, Recording::MFM));
    const Bytes version1 = encoded(diskette);
    // The index a few thousand bytes in, the rate as an opcode.
    const Bytes version3 = hfe::toVersion3(version1, 3001);
    EXPECT_EQ(slice(version3, 0, 8), (Bytes{'H', 'X', 'C', 'H', 'F', 'E', 'V', '3'}));
    EXPECT_EQ(slice(version3, 1024, 2), (Bytes{0x4F, 0x12})) << "SETBITRATE 72: 18 MHz / 250 kbit/s";
    EXPECT_EQ(fixture::difference(diskette, decoded(version3)), "");

    // The opcode's rate, not the header's, says what the tracks are.
    Bytes faster = version3;
    faster[12] = 0xF4;
    faster[13] = 0x01;
    EXPECT_EQ(fixture::difference(diskette, decoded(faster)), "");

    hfe::Image image = hfe::split(version3);
    std::vector<uint8_t>& side = image.tracks[3].side[0];
    // Skipped cells (five cells more in gap 4a) and no-operations change nothing.
    side.insert(side.begin() + 10, {hfe::OP_SKIPBITS, hfe::stored(3), 0xFF, hfe::OP_NOP, hfe::OP_NOP});
    EXPECT_EQ(fixture::difference(diskette, decoded(hfe::join(image, hfe::OP_NOP))), "");

    // Weak cells in the data of the third sector of track 4, side 1: a CRC
    // error there, and nowhere else.
    hfe::Image weak = hfe::split(version1);
    std::memcpy(weak.header.data(), "HXCHFEV3", 8);
    weak.tracks[4].side[1][2 * (146 + 2 * 338 + 100)] = hfe::OP_RAND;
    media::Diskette back = decoded(hfe::join(weak, hfe::OP_NOP));
    media::Sector* hit = fixture::findSector(back, 4, 1, 3);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit->crcError());
    hit->state = media::SectorState::Good;
    hit->data = fixture::findSector(const_cast<media::Diskette&>(diskette), 4, 1, 3)->data;
    EXPECT_EQ(fixture::difference(diskette, back), "");
}

struct Broken {
    const char* name;
    Bytes file;
    size_t offset;
    std::string what;
};

void expectRefused(const Broken& c) {
    SCOPED_TRACE(c.name);
    media::Diskette d;
    media::CodecError error;
    EXPECT_FALSE(media::decodeHfe(c.file.data(), c.file.size(), d, error));
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.what, c.what);
}

Bytes with(Bytes file, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// A capture whose loop starts inside a sector: the side's cells rotated so
// that the loop point falls in the fifth sector's record (two HFE bytes a
// byte of MFM at 250 kbit/s). The sector is read whole, once; a bad ID CRC
// in a capture is kept as the drive meets it.
TEST(HfeRead, ASectorAcrossTheLoopPointIsReadAsADriveReadsIt) {
    media::Diskette diskette = fixture::makeDiskette(layout(3, 1, 18, Recording::MFM));
    fixture::findSector(diskette, 1, 0, 7)->idState = media::IdState::CrcError;
    struct Case {
        const char* name;
        size_t cut;  // bytes into the fifth sector's record
    } cases[] = {
        {"inside the ID's sync bytes", 13},
        {"between the ID field and its data", 30},
        {"inside the data", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hfe::Image image = hfe::split(encoded(diskette));
        std::vector<uint8_t>& side = image.tracks[2].side[0];
        std::rotate(side.begin(), side.begin() + 2 * (146 + 4 * 338 + c.cut), side.end());
        media::Diskette back = decoded(hfe::join(image));
        const media::Track* track = back.tracks.lookup(2, 0);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->sectors.size(), 18u);
        for (const media::Sector& s : track->sectors) {
            SCOPED_TRACE(int(s.r));
            const media::Sector* laid = fixture::findSector(diskette, 2, 0, s.r);
            ASSERT_NE(laid, nullptr);
            EXPECT_EQ(s.state, media::SectorState::Good);
            EXPECT_TRUE(s.data == laid->data);
        }
        EXPECT_TRUE(fixture::findSector(back, 1, 0, 7)->idCrcError());
    }
}

TEST(HfeRead, RefusesBrokenHeadersAndTrackListsNamingTheByte) {
    const Bytes good = encoded(fixture::makeDiskette(layout(40, 1, 10, Recording::FM)));
    const size_t entry5 = 512 + 5 * 4;
    const Broken cases[] = {
        {"cut in the header", Bytes(good.begin(), good.begin() + 100), 100, "file ends inside the header (512 bytes)"},
        {"another signature", with(good, 0, {'H', 'X', 'C', 'M', 'F', 'M'}), 0,
         "it does not begin with HXCPICFE or HXCHFEV3"},
        {"revision 1 (version 2)", with(good, 8, {1}), 8, "format revision 1 (0 is known)"},
        {"no sides", with(good, 10, {0}), 10, "0 sides (1 or 2 are valid)"},
        {"three sides", with(good, 10, {3}), 10, "3 sides (1 or 2 are valid)"},
        {"no bit rate", with(good, 12, {0, 0}), 12, "a bit rate of 0"},
        {"track list in the header", with(good, 18, {0, 0}), 18, "the track list would lie in the header (block 0)"},
        {"track list past the end", with(good, 18, {0x00, 0x10}), good.size(),
         "file ends inside the track list of 40 tracks at byte 2097152"},
        {"track past the end", with(good, entry5, {0xFF, 0x07}), entry5,
         "the data of track 5 run past the end of the file (to byte 1072851)"},
        {"track in the header", with(good, entry5, {0x00, 0x00}), entry5, "the data of track 5 would lie in the header"},
        {"track over the track list", with(good, entry5, {0x01, 0x00}), entry5,
         "the data of track 5 overlap the track list"},
        {"larger than any HFE file", with(Bytes(media::HFE_MAX_FILE_SIZE + 1), 0, {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E'}),
         media::HFE_MAX_FILE_SIZE, "the file is larger than any HFE image (33619456 bytes)"},
    };
    for (const Broken& c : cases) expectRefused(c);
}

TEST(HfeRead, RefusesBrokenOpcodesNamingTheByte) {
    const Bytes good = hfe::toVersion3(encoded(fixture::makeDiskette(layout(40, 1, 10, Recording::FM))), 0);
    struct Case {
        const char* name;
        Bytes end;  // the last bytes of track 0, side 0
        size_t from_end;  // where the fault lies, counted back from the end of the side
        const char* what;
    } cases[] = {
        {"an unknown opcode", {0xAF, 0x55}, 2, "unknown opcode F5h in track 0 side 0"},
        {"a bit rate opcode cut short", {0x55, hfe::OP_SETBITRATE}, 1, "track 0 side 0 ends inside a bit rate opcode"},
        {"a bit rate of 0", {hfe::OP_SETBITRATE, 0x00}, 1, "a bit rate opcode of 0"},
        {"a skip opcode cut short", {hfe::OP_SKIPBITS, 0x00}, 2, "track 0 side 0 ends inside a skip opcode"},
        {"a skip of 9 cells", {hfe::OP_SKIPBITS, hfe::stored(9), 0x55}, 2, "a skip of 9 cells (0 to 7 are valid)"},
    };
    for (const Case& c : cases) {
        hfe::Image image = hfe::split(good);
        std::vector<uint8_t>& side = image.tracks[0].side[0];
        std::copy(c.end.begin(), c.end.end(), side.end() - static_cast<std::ptrdiff_t>(c.end.size()));
        const size_t index = side.size() - c.from_end;
        expectRefused({c.name, hfe::join(image), 1024 + index / 256 * 512 + index % 256, c.what});
    }
}

TEST(HfeRead, EveryTruncationIsRefusedAndNoneReadsPastTheEnd) {
    // A short file: one track of 600 bytes a side.
    hfe::Image image = hfe::split(encoded(fixture::makeDiskette(layout(1, 2, 2, Recording::MFM))));
    image.tracks.resize(1);
    for (auto& side : image.tracks[0].side) side.resize(600);
    image.header[9] = 1;
    const Bytes file = hfe::join(image);
    ASSERT_EQ(decoded(file).tracks.size(), 2u);
    const size_t needed = 1024 + 2 * 512 + 256 + 88;  // past the last byte of side 1
    for (size_t size = 0; size < file.size(); ++size) {
        Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        media::Diskette d;
        media::CodecError error;
        EXPECT_EQ(media::decodeHfe(prefix.data(), prefix.size(), d, error), size >= needed) << size;
    }
}

}  // namespace
