// vdtool merge: several reads of one diskette, each losing or spoiling
// different sectors, made into one virtual disk; and the choice for one
// sector's copies on its own, where the inputs carry recorded CRC bytes.
#include <gtest/gtest.h>

#include <functional>

#include "media/track_encoder.h"
#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"
#include "vdtool/merge.h"

namespace {

using vdtest::Bytes;
using vdtest::Folder;
using vdtest::runInProcess;
using vdtest::hasLine;
using vdtest::jq;

fixture::Layout layout() {
    fixture::Layout l = vdtest::nineSectorLayout(4, 2);
    l.interleave = 2;
    l.seed = 23;
    return l;
}

media::Diskette whole() { return fixture::makeDiskette(layout()); }

Bytes virtualDiskOf(const media::Diskette& diskette) {
    return fixture::dsk::encode(fixture::dsk::fromDiskette(diskette));
}

// The read of the whole diskette, as a file of the kind named.
enum class Kind { ImageDisk, Hfe, VirtualDisk };
std::string writeAs(const Folder& folder, const std::string& name, Kind kind, const media::Diskette& diskette) {
    switch (kind) {
        case Kind::ImageDisk: return folder.writeImage(name + ".imd", diskette);
        case Kind::Hfe: return folder.writeHfe(name + ".hfe", diskette);
        case Kind::VirtualDisk: return folder.write(name + ".dsk", virtualDiskOf(diskette));
    }
    return "";
}

void removeSector(media::Diskette& diskette, uint8_t c, uint8_t h, uint8_t r) {
    auto& sectors = diskette.tracks[{c, h}].sectors;
    std::erase_if(sectors, [r](const media::Sector& s) { return s.r == r; });
}

// A bad read of the sector: `flips` bytes spoiled, the data CRC failing.
void spoil(media::Diskette& diskette, uint8_t c, uint8_t h, uint8_t r, std::initializer_list<size_t> flips) {
    media::Sector* sector = fixture::findSector(diskette, c, h, r);
    for (size_t at : flips) sector->data[at] ^= 0x10;
    sector->state = media::SectorState::CrcError;
}

TEST(VdtoolMerge, ReadsEachMissingDifferentSectorsMergeWhole) {
    struct Case {
        const char* name;
        Kind first, second;
    };
    const Case cases[] = {
        {"two ImageDisk captures", Kind::ImageDisk, Kind::ImageDisk},
        {"HFE and ImageDisk", Kind::Hfe, Kind::ImageDisk},
        {"a virtual disk and a capture", Kind::VirtualDisk, Kind::Hfe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // The first read never found 1.0.2 and found 2.1.3 without data; the
        // second lost 1.0.7 (so neither read side 1.0 whole), the whole of
        // track 3 side 1 but for one sector, and 0.0.1.
        media::Diskette first = whole(), second = whole();
        removeSector(first, 1, 0, 2);
        media::Sector* noData = fixture::findSector(first, 2, 1, 3);
        noData->state = media::SectorState::NoData;
        noData->data.clear();
        removeSector(second, 1, 0, 7);
        removeSector(second, 0, 0, 1);
        for (uint8_t r = 2; r <= 9; ++r) removeSector(second, 3, 1, r);
        const std::string a = writeAs(folder, "a", c.first, first);
        const std::string b = writeAs(folder, "b", c.second, second);
        const vdtest::Run run = runInProcess({"merge", a, b, folder.path("out.dsk")});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(whole())) << run.out;
        EXPECT_NE(run.out.find("\ntaken from one input only: 12 (0.0.1 1.0.2 1.0.7 2.1.3 3.1.6 3.1.2 "), std::string::npos)
            << run.out;
        EXPECT_TRUE(hasLine(run.out, "  from " + b + " (" +
                                         (c.second == Kind::Hfe ? "HFE" : "ImageDisk") + "): 2"))
            << run.out;
    }
}

TEST(VdtoolMerge, GoodCopiesThatDifferAreAConflictWithEveryVariantReported) {
    struct Case {
        const char* name;
        std::vector<bool> altered;  // by input: holds the other data in 2.0.4
        size_t kept;                // the input whose data the merged sector holds
    };
    const Case cases[] = {
        {"two inputs: a tie goes to the earliest", {false, true}, 0},
        {"two inputs, the first altered: still the earliest", {true, false}, 0},
        {"three inputs: the majority", {true, false, false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::vector<std::string> arguments = {"merge"};
        std::vector<media::Diskette> reads;
        for (size_t i = 0; i < c.altered.size(); ++i) {
            media::Diskette read = whole();
            if (c.altered[i]) fixture::findSector(read, 2, 0, 4)->data[100] ^= 0xFF;
            arguments.push_back(folder.writeImage("in" + std::to_string(i) + ".imd", read));
            reads.push_back(read);
        }
        arguments.push_back(folder.path("out.dsk"));
        arguments.push_back("--report=" + folder.path("report.json"));
        const vdtest::Run run = runInProcess(arguments);
        EXPECT_EQ(run.code, 6) << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, "conflicts: 1 (2.0.4)")) << run.out;
        EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(reads[c.kept]));
        const std::string report = folder.path("report.json");
        const std::string sector = ".sectors[] | select(.place == \"2.0.4\")";
        EXPECT_EQ(jq(sector + " | .choice", report), "\"conflict\"");
        EXPECT_EQ(jq(sector + " | .source", report), std::to_string(c.kept));
        EXPECT_EQ(jq(sector + " | .variants | length", report), "2");
        // Every copy is in one variant, and the kept one comes first.
        EXPECT_EQ(jq(sector + " | [.variants[].copies | length] | add", report), std::to_string(c.altered.size()));
        EXPECT_EQ(jq(sector + " | .variants[0].digest == .digest", report), "true");
    }
}

TEST(VdtoolMerge, MarksThatDisagreeAreAConflictSettledByMajority) {
    Folder folder;
    media::Diskette deleted = whole();
    fixture::findSector(deleted, 1, 1, 6)->mark = media::DataMark::Deleted;
    const std::string a = folder.writeImage("a.imd", whole());
    const std::string b = folder.writeHfe("b.hfe", deleted);
    const std::string c = folder.write("c.dsk", virtualDiskOf(deleted));
    const vdtest::Run run = runInProcess({"merge", a, b, c, folder.path("out.dsk")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "mark conflicts: 1 (1.1.6)")) << run.out;
    EXPECT_TRUE(hasLine(run.out, "1.1.6: marks differ: deleted in " + b + ", " + c + "; normal in " + a +
                                     "; kept deleted"))
        << run.out;
    EXPECT_TRUE(hasLine(run.out, "conflicts: 0")) << run.out;
    EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(deleted));
}

TEST(VdtoolMerge, ASideReadInAnotherDensityIsNamed) {
    Folder folder;
    media::Diskette fm = whole();
    fixture::Layout single = layout();
    single.recording = media::Recording::FM;
    fm.tracks[{0, 0}] = fixture::makeTrack(single, 0, 0);
    const std::string a = folder.writeImage("a.imd", fm);
    const std::string b = folder.writeImage("b.imd", whole());
    const vdtest::Run run = runInProcess({"merge", a, b, folder.path("out.dsk")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "0.0: density differs: MFM in " + b + "; kept FM of " + a)) << run.out;
    EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(fm));
}

TEST(VdtoolMerge, BadCopiesWithoutRecordedCrcKeepTheFlagAndAreUnstableWhereTheyDiffer) {
    struct Case {
        const char* name;
        std::vector<std::vector<size_t>> flips;  // by input, the spoiled bytes of 3.0.8
        const char* unstable;                    // the summary's line
        const char* detail;                      // "" when the copies agree
    };
    const Case cases[] = {
        {"three reads, different bytes", {{3}, {40, 41}, {200}}, "unstable: 1 (3.0.8)",
         "3.0.8: unstable: the bad copies differ in 4 bytes (0x03 0x28-0x29 0xC8), kept with its CRC error"},
        {"three reads alike", {{7}, {7}, {7}}, "unstable: 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::vector<std::string> arguments = {"merge"};
        for (size_t i = 0; i < c.flips.size(); ++i) {
            media::Diskette read = whole();
            spoil(read, 3, 0, 8, {});
            for (size_t at : c.flips[i]) fixture::findSector(read, 3, 0, 8)->data[at] ^= 0x10;
            // ImageDisk keeps no recorded CRC bytes.
            arguments.push_back(folder.writeImage("in" + std::to_string(i) + ".imd", read));
        }
        arguments.push_back(folder.path("out.dsk"));
        const vdtest::Run run = runInProcess(arguments);
        EXPECT_EQ(run.code, 6) << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, "still bad: 1 (3.0.8)")) << run.out;
        EXPECT_TRUE(hasLine(run.out, c.unstable)) << run.out;
        if (*c.detail) {
            EXPECT_TRUE(hasLine(run.out, c.detail)) << run.out;
        }
        // Stored with its flag, the data the byte-by-byte majority: here, the original's.
        media::Diskette expected = whole();
        fixture::findSector(expected, 3, 0, 8)->state = media::SectorState::CrcError;
        if (c.flips[0] == c.flips[1]) spoil(expected, 3, 0, 8, {7});
        EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(expected));
    }
}

TEST(VdtoolMerge, HfeCapturesSpoiltInDifferentBitsVoteBackToTheSectorOnlyWhenTheCrcChecks) {
    struct Case {
        const char* name;
        std::vector<std::vector<size_t>> spoilt;  // by capture, the bytes of 3.0.8 read wrong
        int code;
        const char* recovered;  // the summary's lines
        const char* stillBad;
    };
    const Case cases[] = {
        {"each capture wrong in its own byte", {{10}, {90, 91}, {250}}, 0, "recovered by vote: 1 (3.0.8)",
         "still bad: 0"},
        {"two captures wrong alike at one byte", {{10}, {10}, {250}}, 6, "recovered by vote: 0",
         "still bad: 1 (3.0.8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::vector<std::string> arguments = {"merge"};
        for (size_t i = 0; i < c.spoilt.size(); ++i) {
            media::Diskette capture = whole();
            fixture::spoilData(*fixture::findSector(capture, 3, 0, 8), media::Recording::MFM, c.spoilt[i]);
            arguments.push_back(folder.writeHfe("capture" + std::to_string(i) + ".hfe", capture));
        }
        arguments.push_back(folder.path("out.dsk"));
        arguments.push_back("--report=" + folder.path("report.json"));
        const vdtest::Run run = runInProcess(arguments);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, c.recovered)) << run.out;
        EXPECT_TRUE(hasLine(run.out, c.stillBad)) << run.out;
        const std::string report = folder.path("report.json");
        const std::string sector = ".sectors[] | select(.place == \"3.0.8\")";
        // Every copy read bad, each with the CRC recorded with the good data.
        EXPECT_EQ(jq(sector + " | [.copies[].state] | unique", report), "[\"crc_error\"]");
        EXPECT_EQ(jq(sector + " | [.copies[].recorded_crc] | unique | length", report), "1");
        if (c.code == 0) {
            // Stored good, as the diskette holds it.
            EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(whole()));
            EXPECT_EQ(jq(sector + " | [.choice, .crc_error]", report), "[\"recovered_by_vote\",false]");
        } else {
            EXPECT_EQ(jq(sector + " | [.choice, .crc_error, .unstable]", report), "[\"still_bad\",true,true]");
        }
    }
}

// A flux capture is one read per revolution: 3.0.8 read wrong in other
// bytes in each of three revolutions comes back good by the vote, the report
// naming each revolution's copy. The other input lacks the sector.
TEST(VdtoolMerge, AFluxCapturesRevolutionsAreCopiesOfTheirOwn) {
    Folder folder;
    const std::vector<std::vector<size_t>> spoilt = {{10}, {90, 91}, {250}};
    fixture::flux::FluxOptions options;
    options.revolutions = 3;
    options.jitterNs = 100;
    options.changeRevolution = [&](unsigned revolution, media::Track& track) {
        for (media::Sector& sector : track.sectors)
            if (track.cylinder == 3 && track.head == 0 && sector.r == 8)
                fixture::spoilData(sector, track.recording, spoilt[revolution]);
    };
    std::vector<media::flux::FluxTrack> flux;
    std::string error;
    ASSERT_TRUE(fixture::flux::diskFlux(whole(), options, flux, error)) << error;
    const std::string capture = folder.write("capture.scp", fixture::flux::writeScp(flux));
    media::Diskette lacking = whole();
    removeSector(lacking, 3, 0, 8);
    const std::string other = writeAs(folder, "other", Kind::VirtualDisk, lacking);

    const vdtest::Run run = runInProcess({"merge", capture, other, folder.path("out.dsk"),
                                          "--report=" + folder.path("report.json")});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "recovered by vote: 1 (3.0.8)")) << run.out;
    EXPECT_TRUE(folder.read("out.dsk") == virtualDiskOf(whole()));
    const std::string report = folder.path("report.json");
    const std::string sector = ".sectors[] | select(.place == \"3.0.8\")";
    EXPECT_EQ(jq(sector + " | [.copies[] | [.input, .revolution, .state]]", report),
              "[[0,0,\"crc_error\"],[0,1,\"crc_error\"],[0,2,\"crc_error\"]]");
    EXPECT_EQ(jq(".inputs[0].kind", report), "\"flux capture\"");
    // A sector good in every revolution is one sector, not three conflicting ones.
    EXPECT_TRUE(hasLine(run.out, "conflicts: 0")) << run.out;
}

// ---- One sector's copies, with the CRC bytes the medium recorded ------------

constexpr size_t SECTOR = 256;

std::vector<uint8_t> original() { return fixture::seededBytes(5, SECTOR); }

uint16_t recordedCrcOf(const std::vector<uint8_t>& data) {
    return media::dataFieldCrc(media::Recording::MFM, media::DataMark::Normal, data.data(), data.size());
}

// A bad read of the original with `flips` bytes spoiled, carrying the CRC recorded with the original.
vdtool::SectorCopy badCopy(size_t input, unsigned revolution, std::initializer_list<size_t> flips) {
    vdtool::SectorCopy copy;
    copy.input = input;
    copy.revolution = revolution;
    copy.state = vdtool::CopyState::CrcError;
    copy.data = original();
    for (size_t at : flips) copy.data[at] ^= 0x01;
    const uint16_t crc = recordedCrcOf(original());
    copy.crc = vdtool::RecordedCrc{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    copy.sizeCode = 1;
    return copy;
}

TEST(MergeSector, BadCopiesWithRecordedCrcVoteOnlyToADataFieldThatChecks) {
    struct Case {
        const char* name;
        std::vector<vdtool::SectorCopy> copies;
        vdtool::Choice choice;
        std::vector<size_t> differing;
    };
    const Case cases[] = {
        {"three revolutions, each with its own bit error: recovered",
         {badCopy(0, 1, {10}), badCopy(0, 2, {90}), badCopy(1, 0, {250})}, vdtool::Choice::RecoveredByVote,
         {10, 90, 250}},
        {"two of three wrong at the same byte: the vote does not check",
         {badCopy(0, 0, {10}), badCopy(1, 0, {10, 11}), badCopy(2, 0, {200})}, vdtool::Choice::StillBad,
         {10, 11, 200}},
        {"one bad copy is no vote", {badCopy(0, 0, {10})}, vdtool::Choice::StillBad, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vdtool::GatheredSector gathered;
        gathered.key = {3, 0, 8};
        gathered.copies = c.copies;
        const vdtool::MergedSector merged = vdtool::mergeSector(gathered, true);
        EXPECT_EQ(merged.choice, c.choice) << merged.why;
        EXPECT_EQ(merged.crcError, c.choice == vdtool::Choice::StillBad);
        EXPECT_EQ(merged.unstableOffsets, c.differing);
        EXPECT_EQ(merged.unstable(), c.choice == vdtool::Choice::StillBad && !c.differing.empty());
        if (c.choice == vdtool::Choice::RecoveredByVote) {
            EXPECT_EQ(merged.data, original());
        } else {
            EXPECT_NE(merged.data, original());
        }
    }
}

TEST(MergeSector, AGoodCopyOutweighsAnyNumberOfBadOnes) {
    vdtool::GatheredSector gathered;
    gathered.key = {0, 1, 2};
    vdtool::SectorCopy good = badCopy(2, 0, {});
    good.state = vdtool::CopyState::Good;
    gathered.copies = {badCopy(0, 0, {1}), badCopy(1, 0, {1}), good};
    const vdtool::MergedSector merged = vdtool::mergeSector(gathered, true);
    EXPECT_EQ(merged.choice, vdtool::Choice::Agreed);
    EXPECT_EQ(merged.source, 2u);
    EXPECT_FALSE(merged.goodInEveryCopy);
    EXPECT_EQ(merged.data, original());
}

// ---- What the run says and refuses ---------------------------------------

TEST(VdtoolMerge, TheMapMarksConflictsAndUnstableSectors) {
    Folder folder;
    media::Diskette other = whole(), badA = whole(), badB = whole();
    fixture::findSector(other, 0, 0, 2)->data[0] ^= 1;
    removeSector(other, 1, 0, 1);
    spoil(badA, 1, 0, 1, {5});
    spoil(badB, 1, 0, 1, {6});
    const vdtest::Run run = runInProcess({"merge", folder.writeImage("a.imd", badA), folder.writeImage("b.imd", badB),
                                          folder.writeImage("c.imd", other), folder.path("out.dsk"),
                                          "--map=" + folder.path("map.svg")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    const Bytes svg = folder.read("map.svg");
    const std::string text(svg.begin(), svg.end());
    EXPECT_NE(text.find("<title>copies in conflict</title>"), std::string::npos);
    EXPECT_NE(text.find("<title>unstable</title>"), std::string::npos);
    EXPECT_NE(text.find("track 0, side 0, sector 2: good, double density (MFM) (copies in conflict)"), std::string::npos);
}

TEST(VdtoolMerge, RefusesWhatItCannotReadAndNeverOverwritesAnImage) {
    Folder folder;
    const std::string a = folder.writeImage("a.imd", whole());
    const std::string b = folder.writeImage("b.imd", whole());
    const Bytes before = folder.read("b.imd");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {"one input", {"merge", a, folder.path("out.dsk")}, "a file is missing"},
        {"the output an image", {"merge", a, a, b}, "exists and is not a virtual disk"},
        {"an input that is neither", {"merge", a, folder.write("junk.bin", Bytes(100, 7)), folder.path("out.dsk")},
         "neither a virtual disk"},
        {"a virtual disk with findings", {"merge", a, folder.write("short.dsk", Bytes(100, 0xFF)), folder.path("out.dsk")},
         "short.dsk: a virtual disk with findings (file: 100 bytes"},
        {"an input that is not there", {"merge", a, folder.path("none.imd"), folder.path("out.dsk")}, "none.imd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vdtest::Run run = runInProcess(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    EXPECT_TRUE(folder.read("b.imd") == before);
    EXPECT_TRUE(folder.read("out.dsk").empty());
}

}  // namespace
