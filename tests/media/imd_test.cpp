#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "media/imd.h"
#include "tools/fixture/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::time_t SOME_TIME = 0;
constexpr const char* WRITER = "imd test";
const media::ImdExtras NO_EXTRAS;
// Where a test that does not look at them puts a file's extras.
media::ImdExtras unread;

Bytes encode(const media::Diskette& diskette, const media::ImdExtras& extras = NO_EXTRAS) {
    Bytes file;
    std::string error;
    EXPECT_TRUE(media::encodeImd(diskette, {extras, SOME_TIME, WRITER}, file, error)) << error;
    return file;
}

media::Diskette decode(const Bytes& file, media::ImdExtras& extras = unread) {
    media::Diskette diskette;
    media::CodecError error;
    EXPECT_TRUE(media::decodeImd(file.data(), file.size(), diskette, extras, error))
        << "byte " << error.offset << ": " << error.what;
    return diskette;
}

// A file by hand: header "IMD x\r\n", a comment, 1Ah, then the given track bytes.
Bytes imageOf(std::initializer_list<Bytes> tracks) {
    std::string header = "IMD x\r\nsome comment";
    Bytes file(header.begin(), header.end());
    file.push_back(0x1A);
    for (const Bytes& track : tracks) file.insert(file.end(), track.begin(), track.end());
    return file;
}
constexpr size_t HEADER_SIZE = 20;  // "IMD x\r\nsome comment" and 1Ah

Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A diskette that carries everything a track can: both recordings, maps, every
// record kind, a track with no sectors, a size other than 256 bytes.
media::Diskette everyKindOfTrack(uint32_t seed) {
    fixture::Layout layout;
    layout.tracks = 3;
    layout.sides = 2;
    layout.sectors = 9;
    layout.firstSector = 1;
    layout.interleave = 2;
    layout.seed = seed;
    media::Diskette diskette = fixture::makeDiskette(layout);
    auto& sectors = diskette.find(0, 0)->sectors;
    sectors[0].mark = media::DataMark::Deleted;
    sectors[1].state = media::SectorState::CrcError;
    sectors[2].mark = media::DataMark::Deleted;
    sectors[2].state = media::SectorState::CrcError;
    sectors[3].state = media::SectorState::NoData;
    sectors[3].data.clear();
    sectors[4].data.assign(256, 0xE5);  // compressed
    sectors[5].data.assign(256, 0x00);
    sectors[5].mark = media::DataMark::Deleted;
    sectors[6].data.assign(256, 0x11);
    sectors[6].state = media::SectorState::CrcError;
    sectors[7].data.assign(256, 0x22);
    sectors[7].mark = media::DataMark::Deleted;
    sectors[7].state = media::SectorState::CrcError;
    media::Track& mfm = *diskette.find(1, 1);
    mfm.recording = media::Recording::MFM;
    mfm.rate = media::RecordedRate::K300;
    mfm.sectors[2].c = 40;  // cylinder map
    mfm.sectors[3].h = 0;   // head map
    media::Track& large = *diskette.find(2, 0);
    large.rate = media::RecordedRate::K500;
    for (media::Sector& s : large.sectors) s = fixture::makeSector(2, 0, s.r, 3, seed);
    diskette.find(2, 1)->sectors.clear();
    return diskette;
}

TEST(ImdRoundTrip, KeepsEveryTrackAndSavesTheSameBytesAgain) {
    for (uint32_t seed : {1u, 7u, 1234567u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        media::Diskette original = everyKindOfTrack(seed);
        Bytes file = encode(original);
        media::ImdExtras extras;
        media::Diskette loaded = decode(file, extras);
        // The writer added the maps the IDs needed; the extras remember them.
        const media::ImdTrackRecord& mapped = extras.record(1, 1);
        EXPECT_TRUE(mapped.cylinderMap && mapped.headMap);
        EXPECT_EQ(fixture::difference(original, loaded), "");
        EXPECT_FALSE(loaded.changed);
        EXPECT_EQ(encode(loaded, extras), file);
    }
}

TEST(ImdRoundTrip, UniformLayoutsOfEveryModeAndGeometry) {
    struct Case {
        uint8_t tracks, sides, sectors, first, interleave, sizeCode;
        media::Recording recording;
        media::RecordedRate rate;
    };
    const Case cases[] = {
        {40, 1, 10, 0, 1, 1, media::Recording::FM, media::RecordedRate::K250},
        {40, 2, 16, 1, 3, 1, media::Recording::MFM, media::RecordedRate::K300},
        {80, 2, 18, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K250},
        {80, 1, 5, 200, 2, 2, media::Recording::FM, media::RecordedRate::K300},
        {2, 1, 26, 1, 1, 0, media::Recording::FM, media::RecordedRate::K500},
        {1, 1, 1, 1, 1, 6, media::Recording::MFM, media::RecordedRate::K500},
    };
    for (const Case& c : cases) {
        fixture::Layout layout{c.tracks, c.sides, c.sectors, c.first, c.interleave,
                               c.sizeCode, c.recording, c.rate, c.tracks};
        SCOPED_TRACE(std::to_string(c.tracks) + " tracks, size code " + std::to_string(c.sizeCode));
        media::Diskette original = fixture::makeDiskette(layout);
        media::Diskette loaded = decode(encode(original));
        EXPECT_EQ(fixture::difference(original, loaded), "");
    }
}

// The record a track was read with is kept only while the track is: maps that
// repeat the track's own cylinder and head, and the size code of a track
// without sectors, go once it is formatted anew.
TEST(ImdRoundTrip, ATrackFormattedSinceLoadingDropsTheRecordItWasReadWith) {
    const Bytes file = imageOf({join({{5, 0, 0xC0, 1, 1}, {1}, {0}, {0}, {2, 0x44}}), {5, 1, 0, 0, 3}});
    media::ImdExtras extras;
    media::Diskette d = decode(file, extras);
    EXPECT_EQ(encode(d, extras), file);
    for (auto& entry : d.tracks) entry.second.formattedSinceLoading = true;
    EXPECT_EQ(encode(d, extras), imageOf({join({{5, 0, 0, 1, 1}, {1}, {2, 0x44}}), {5, 1, 0, 0, 1}}));
}

TEST(ImdRead, EveryRecordTypeMapsAndTrackOrderAsWritten) {
    // Cylinder 5 head 1 (MFM 250) first, with both maps; then cylinder 0 head 0
    // (FM 300) with no sectors, whose record still carries its size code; then
    // cylinder 0 head 1 with all nine record types.
    Bytes sectorData = repeated(128, 0x5A);
    Bytes file = imageOf({
        join({{5, 5, 0xC1, 2, 1}, {3, 1}, {9, 7}, {0, 0}, {1}, repeated(256, 0x33),
              {2, 0x44}}),
        {1, 0, 0, 0, 2},
        join({{2, 0, 1, 9, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0}, {1}, sectorData, {2, 0xE5},
              {3}, sectorData, {4, 1}, {5}, sectorData, {6, 2}, {7}, sectorData, {8, 3}}),
    });
    media::ImdExtras extras;
    media::Diskette d = decode(file, extras);
    ASSERT_EQ(d.tracks.size(), 3u);
    EXPECT_EQ(std::string(extras.headerText.begin(), extras.headerText.end()), "IMD x\r\nsome comment");

    const media::Track& mapped = *d.find(5, 1);
    EXPECT_EQ(mapped.recording, media::Recording::MFM);
    EXPECT_EQ(mapped.rate, media::RecordedRate::K250);
    EXPECT_TRUE(extras.record(5, 1).cylinderMap && extras.record(5, 1).headMap);
    ASSERT_EQ(mapped.sectors.size(), 2u);
    EXPECT_EQ(mapped.sectors[0].c, 9);
    EXPECT_EQ(mapped.sectors[0].h, 0);
    EXPECT_EQ(mapped.sectors[0].r, 3);
    EXPECT_EQ(mapped.sectors[1].c, 7);
    EXPECT_EQ(mapped.sectors[1].n, 1);
    EXPECT_EQ(mapped.sectors[1].data, repeated(256, 0x44));

    const media::Track& empty = *d.find(0, 0);
    EXPECT_EQ(empty.recording, media::Recording::FM);
    EXPECT_EQ(empty.rate, media::RecordedRate::K300);
    EXPECT_TRUE(empty.sectors.empty());
    EXPECT_EQ(extras.record(0, 0).sizeCode, 2);

    const media::Track& kinds = *d.find(0, 1);
    EXPECT_EQ(kinds.rate, media::RecordedRate::K250);
    struct Expected {
        bool hasData, deleted, crcError;
        uint8_t fill;  // 0 when the data are sectorData
    };
    const Expected expected[] = {
        {false, false, false, 0}, {true, false, false, 0},  {true, false, false, 0xE5},
        {true, true, false, 0},   {true, true, false, 1},   {true, false, true, 0},
        {true, false, true, 2},   {true, true, true, 0},    {true, true, true, 3},
    };
    ASSERT_EQ(kinds.sectors.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE("record type " + std::to_string(i));
        const media::Sector& s = kinds.sectors[i];
        EXPECT_EQ(s.r, i + 1);
        EXPECT_EQ(s.c, 0);
        EXPECT_EQ(s.h, 1);
        EXPECT_EQ(s.n, 0);
        EXPECT_EQ(s.hasData(), expected[i].hasData);
        EXPECT_EQ(s.deleted(), expected[i].deleted);
        EXPECT_EQ(s.crcError(), expected[i].crcError);
        if (!s.hasData())
            EXPECT_TRUE(s.data.empty());
        else
            EXPECT_EQ(s.data, expected[i].fill ? repeated(128, expected[i].fill) : sectorData);
    }
}

TEST(ImdRead, MoreThan42CylindersIsA96TpiDiskette) {
    for (auto [cylinders, tpi] : {std::pair{42, media::TrackDensity::Tpi48},
                                  std::pair{43, media::TrackDensity::Tpi96},
                                  std::pair{80, media::TrackDensity::Tpi96}}) {
        fixture::Layout layout;
        layout.tracks = 1;
        media::Diskette d = fixture::makeDiskette(layout);
        // Only the highest cylinder counts, even when tracks below are missing.
        d.tracks[{uint8_t(cylinders - 1), 0}] = fixture::makeTrack(layout, cylinders - 1, 0);
        EXPECT_EQ(decode(encode(d)).tpi, tpi) << cylinders << " cylinders";
    }
}

TEST(ImdWrite, NewHeaderCompressedSectorsOrderedTracksAndOnlyNeededMaps) {
    media::Diskette d;
    fixture::Layout layout;
    layout.sectors = 2;
    d.tracks[{1, 0}] = fixture::makeTrack(layout, 1, 0);
    d.tracks[{0, 1}] = fixture::makeTrack(layout, 0, 1);
    d.tracks[{0, 0}] = fixture::makeTrack(layout, 0, 0);
    d.find(0, 0)->sectors[1].data.assign(256, 0xE5);
    d.find(1, 0)->sectors[0].c = 3;
    d.find(1, 0)->sectors[1].c = 3;

    Bytes file = encode(d);
    // The version other readers parse, then the writer in the comment.
    const std::string prefix = "IMD 1.18: ";
    ASSERT_EQ(std::string(file.begin(), file.begin() + prefix.size()), prefix);
    size_t end = 0;
    while (file[end] != 0x1A) ++end;
    std::string line(file.begin() + prefix.size(), file.begin() + end);
    // dd/mm/yyyy hh:mm:ss CR LF, the comment, CR LF
    const std::string comment = "\r\n" + std::string(WRITER) + "\r\n";
    ASSERT_EQ(line.size(), 19 + comment.size()) << line;
    for (size_t i : {2u, 5u}) EXPECT_EQ(line[i], '/');
    for (size_t i : {13u, 16u}) EXPECT_EQ(line[i], ':');
    EXPECT_EQ(line.find_first_not_of("0123456789/: "), 19u) << line;
    EXPECT_EQ(line.substr(19), comment);

    const uint8_t* p = &file[end + 1];
    auto expectTrackHeader = [&](Bytes head, size_t recordBytes) {
        EXPECT_EQ(Bytes(p, p + head.size()), head);
        p += head.size() + recordBytes;
    };
    // Cylinder 0 head 0: map 0 1, a full record then a compressed one.
    expectTrackHeader({2, 0, 0, 2, 1, 0, 1, 1}, 256);
    EXPECT_EQ(Bytes(p, p + 2), (Bytes{2, 0xE5}));
    p += 2;
    expectTrackHeader({2, 0, 1, 2, 1, 0, 1}, 2 * 257);                 // no head map needed
    expectTrackHeader({2, 1, 0x80, 2, 1, 0, 1, 3, 3}, 2 * 257);        // cylinder map
    EXPECT_EQ(p, file.data() + file.size());
}

TEST(ImdWrite, RefusesWhatAnImageCannotRecord) {
    fixture::Layout layout;
    layout.tracks = 1;
    layout.sectors = 2;
    media::Diskette mixed = fixture::makeDiskette(layout);
    mixed.find(0, 0)->sectors[1] = fixture::makeSector(0, 0, 1, 2, 1);
    media::Diskette tooLarge = fixture::makeDiskette(layout);
    for (auto& s : tooLarge.find(0, 0)->sectors) s.n = 7;
    media::Diskette wrongLength = fixture::makeDiskette(layout);
    wrongLength.find(0, 0)->sectors[0].data.resize(100);
    for (const media::Diskette* d : {&mixed, &tooLarge, &wrongLength}) {
        Bytes file;
        std::string error;
        EXPECT_FALSE(media::encodeImd(*d, {NO_EXTRAS, SOME_TIME, WRITER}, file, error));
        EXPECT_NE(error.find("track of cylinder 0 head 0"), std::string::npos) << error;
    }
}

struct Broken {
    const char* name;
    Bytes file;
    size_t offset;
    const char* message;
};

TEST(ImdRead, RefusesBrokenFilesNamingTheByteAndTheFault) {
    const Bytes good = join({{0, 0, 0, 1, 0}, {1}, {2, 0}});
    const Broken cases[] = {
        {"no signature", {'I', 'M', 'G', ' ', 0x1A}, 0, "does not begin with \"IMD \""},
        {"empty file", {}, 0, "does not begin"},
        {"no header end", {'I', 'M', 'D', ' ', 'v'}, 5, "no 1Ah"},
        {"mode 6", imageOf({{6, 0, 0, 0}}), HEADER_SIZE, "mode 6"},
        {"head bit 1", imageOf({{0, 0, 0x02, 0}}), HEADER_SIZE + 2, "head byte 02h"},
        {"head bit 5", imageOf({{0, 0, 0x21, 0}}), HEADER_SIZE + 2, "head byte 21h"},
        {"size code 7", imageOf({{0, 0, 0, 1, 7}}), HEADER_SIZE + 4, "size code 7"},
        {"record type 9", imageOf({good, {0, 1, 0, 1, 0, 1, 9}}), HEADER_SIZE + 8 + 6,
         "record type 9"},
        {"repeated track", imageOf({good, {3, 1, 0, 0, 1}, good}), HEADER_SIZE + 13,
         "a second track of cylinder 0 head 0"},
        {"repeat by side bit only", imageOf({{0, 2, 0x41, 0, 1}, {5, 2, 0x01, 0, 1}}), HEADER_SIZE + 5,
         "a second track of cylinder 2 head 1"},
    };
    for (const Broken& c : cases) {
        media::Diskette d;
        media::CodecError error;
        EXPECT_FALSE(media::decodeImd(c.file.data(), c.file.size(), d, unread, error)) << c.name;
        EXPECT_EQ(error.offset, c.offset) << c.name << ": " << error.what;
        EXPECT_NE(error.what.find(c.message), std::string::npos) << c.name << ": " << error.what;
    }
}

TEST(ImdRead, EveryTruncationIsRefusedAndNoneReadsPastTheEnd) {
    // Both maps, a full record and a compressed one, so that every field can be cut.
    const Bytes first = join({{3, 0, 0xC0, 2, 0}, {1, 2}, {0, 0}, {0, 0}, {1}, repeated(128, 9),
                              {2, 7}});
    const Bytes second = {4, 1, 0, 0, 1};
    const Bytes file = imageOf({first, second});
    const size_t boundaries[] = {HEADER_SIZE, HEADER_SIZE + first.size(), file.size()};
    for (size_t length = 0; length <= file.size(); ++length) {
        // An exact-size copy, so that the sanitizer sees any read past its end.
        Bytes prefix(file.begin(), file.begin() + length);
        media::Diskette d;
        media::CodecError error;
        bool ok = media::decodeImd(prefix.data(), prefix.size(), d, unread, error);
        bool boundary = std::find(std::begin(boundaries), std::end(boundaries), length) !=
                        std::end(boundaries);
        EXPECT_EQ(ok, boundary) << "length " << length << ": " << error.what;
        if (!ok && length > HEADER_SIZE) {
            EXPECT_EQ(error.what.rfind("file ends ", 0), 0u) << error.what;
            EXPECT_LE(error.offset, length);
        }
    }
}

class ImdFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("imd_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    static Bytes contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t filesInFolder() const {
        return std::distance(std::filesystem::directory_iterator(folder_),
                             std::filesystem::directory_iterator());
    }
    std::filesystem::path folder_;
};

TEST_F(ImdFile, LoadErrorsNameTheFile) {
    media::Diskette d;
    std::string error;
    EXPECT_FALSE(media::loadImdFile(path("absent.imd"), d, unread, error));
    EXPECT_EQ(error.rfind(path("absent.imd") + ": cannot open the image: ", 0), 0u) << error;

    EXPECT_FALSE(media::loadImdFile(folder_.string(), d, unread, error));
    EXPECT_EQ(error, folder_.string() + ": cannot read the image: not a regular file");

    std::ofstream(path("bad.imd"), std::ios::binary) << "IMD x\x1a\x07";
    EXPECT_FALSE(media::loadImdFile(path("bad.imd"), d, unread, error));
    EXPECT_EQ(error, path("bad.imd") + ": invalid ImageDisk image at byte 6: mode 7 (0 to 5 are valid)");
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST_F(ImdFile, SaveReplacesTheImageWholeAndKeepsItsPermissions) {
    fixture::Layout layout;
    layout.tracks = 2;
    media::Diskette d = fixture::makeDiskette(layout);
    std::string error;
    ASSERT_TRUE(media::saveImdFile(path("a.imd"), d, NO_EXTRAS, WRITER, error)) << error;
    ::chmod(path("a.imd").c_str(), 0600);
    d.find(1, 0)->sectors[3].mark = media::DataMark::Deleted;
    ASSERT_TRUE(media::saveImdFile(path("a.imd"), d, NO_EXTRAS, WRITER, error)) << error;

    media::Diskette loaded;
    ASSERT_TRUE(media::loadImdFile(path("a.imd"), loaded, unread, error)) << error;
    EXPECT_EQ(fixture::difference(d, loaded), "");
    struct stat info;
    ASSERT_EQ(::stat(path("a.imd").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(filesInFolder(), 1u);  // no temporary file left behind

    // Saved through a link, the image it points at is replaced and the link stays.
    std::filesystem::create_symlink(path("a.imd"), path("link.imd"));
    d.find(0, 0)->sectors[0].state = media::SectorState::CrcError;
    ASSERT_TRUE(media::saveImdFile(path("link.imd"), d, NO_EXTRAS, WRITER, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.imd")));
    ASSERT_TRUE(media::loadImdFile(path("a.imd"), loaded, unread, error)) << error;
    EXPECT_EQ(fixture::difference(d, loaded), "");
}

TEST_F(ImdFile, FailedSaveLeavesTheOldImageAndNoTemporaryFile) {
    fixture::Layout layout;
    layout.tracks = 1;
    media::Diskette d = fixture::makeDiskette(layout);
    std::string error;
    ASSERT_TRUE(media::saveImdFile(path("a.imd"), d, NO_EXTRAS, WRITER, error)) << error;
    const Bytes before = contents(path("a.imd"));

    media::Diskette unrecordable = d;
    unrecordable.find(0, 0)->sectors[0].n = 2;
    EXPECT_FALSE(media::saveImdFile(path("a.imd"), unrecordable, NO_EXTRAS, WRITER, error));
    EXPECT_EQ(error.rfind(path("a.imd") + ": cannot save the image: ", 0), 0u) << error;

    // The rename fails when the name is taken by a folder.
    std::filesystem::create_directory(path("dir.imd"));
    EXPECT_FALSE(media::saveImdFile(path("dir.imd"), d, NO_EXTRAS, WRITER, error));
    EXPECT_NE(error.find(path("dir.imd")), std::string::npos) << error;

    EXPECT_FALSE(media::saveImdFile(path("no/such/folder.imd"), d, NO_EXTRAS, WRITER, error));
    EXPECT_NE(error.find("no/such/folder.imd"), std::string::npos) << error;

    EXPECT_EQ(contents(path("a.imd")), before);
    EXPECT_EQ(filesInFolder(), 2u);  // a.imd and dir.imd
}

// A file many times the part a load holds at once (its 1 KiB sectors in pieces
// across the window's edges, a long comment first): loaded and saved as its
// bytes decode and encode, and cut short anywhere, refused at the same byte
// for the same fault.
TEST_F(ImdFile, LargeFilesLoadAndSaveAsTheirBytesDo) {
    const fixture::Layout layout{80, 2, 9, 1, 3, 3, media::Recording::MFM, media::RecordedRate::K250, 5};
    media::Diskette d = fixture::makeDiskette(layout);
    media::ImdExtras extras;
    extras.headerText.assign(70000, 'c');
    extras.headerText[0] = 'I', extras.headerText[1] = 'M', extras.headerText[2] = 'D', extras.headerText[3] = ' ';
    const Bytes file = encode(d, extras);
    ASSERT_GT(file.size(), 1u << 20);
    std::string error;
    ASSERT_TRUE(media::saveImdFile(path("big.imd"), d, extras, WRITER, error)) << error;
    EXPECT_TRUE(contents(path("big.imd")) == file);
    media::Diskette loaded;
    media::ImdExtras loadedExtras;
    ASSERT_TRUE(media::loadImdFile(path("big.imd"), loaded, loadedExtras, error)) << error;
    EXPECT_EQ(fixture::difference(d, loaded), "");
    EXPECT_TRUE(loadedExtras.headerText == extras.headerText);

    for (size_t length : {size_t{65535}, size_t{65537}, size_t{70002}, file.size() / 2 + 3, file.size() - 1}) {
        SCOPED_TRACE(length);
        std::ofstream(path("cut.imd"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(length));
        media::CodecError expected;
        ASSERT_FALSE(media::decodeImd(file.data(), length, loaded, unread, expected));
        EXPECT_FALSE(media::loadImdFile(path("cut.imd"), loaded, unread, error));
        EXPECT_EQ(error, path("cut.imd") + ": invalid ImageDisk image at byte " + std::to_string(expected.offset) +
                             ": " + expected.what);
    }
}

}  // namespace
