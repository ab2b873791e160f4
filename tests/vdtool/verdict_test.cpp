// vdtool's verdict on a copy: how much of the capture (or of the virtual
// disk) the copy holds, why the rest is not in it, the grid at the end, the
// exit code, and the runs refused before they start.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"

namespace {

using vdtest::Folder;
using vdtest::runInProcess;

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : vdtest::linesOf(text))
        if (each == line) return true;
    return false;
}

fixture::Layout nineSectors(uint8_t tracks, uint8_t sides) { return vdtest::nineSectorLayout(tracks, sides); }

media::Diskette fortyTracks(uint8_t sides) { return fixture::makeDiskette(nineSectors(40, sides)); }

// A capture of 40 nine-sector tracks with one side made odd by `change`.
struct VerdictCase {
    const char* name;
    media::Diskette (*capture)();
    std::vector<std::string> options;
    int code;
    std::vector<std::string> lines;  // each in the output
};

const VerdictCase VERDICTS[] = {
    {"every sector copied", [] { return fortyTracks(2); }, {}, 0,
     {"copied 720 of 720 sectors", "result: every sector copied, all good (exit code 0)"}},
    {"a side of 512-byte sectors",
     [] {
         media::Diskette d = fortyTracks(1);
         fixture::Layout big = nineSectors(40, 1);
         big.sizeCode = 2;
         d.tracks[{2, 0}] = fixture::makeTrack(big, 2, 0);
         return d;
     },
     {}, 6, {"copied 351 of 360 sectors", "not copyable, another size: 9 (2.0.*)", "track 02 head 0: 0 sectors, 9 not copyable"}},
    {"an ID whose head byte is not its side's",
     [] {
         media::Diskette d = fortyTracks(2);
         fixture::findSector(d, 7, 1, 4)->h = 0;
         return d;
     },
     {}, 6, {"copied 719 of 720 sectors", "not copyable, another track or head: 1 (7.1.4)"}},
    {"a 500 kbit/s track", [] {
         media::Diskette d = fortyTracks(1);
         d.tracks[{9, 0}].rate = media::RecordedRate::K500;
         return d;
     },
     {}, 6, {"copied 351 of 360 sectors", "not copyable, a rate the drive cannot read: 9 (9.0.*)"}},
    {"tracks 40 and 41 of a 42-track capture", [] { return fixture::makeDiskette(nineSectors(42, 1)); }, {}, 6,
     {"copied 360 of 378 sectors", "not copyable, a track or side the run does not reach: 18 (40.0.* 41.0.*)"}},
    {"a second copy of an ID with other data",
     [] {
         media::Diskette d = fortyTracks(1);
         media::Track& track = d.tracks[{4, 0}];
         media::Sector again = fixture::makeSector(4, 0, 9, 1, 77);
         track.sectors.push_back(again);
         // An identical second copy is the same sector, met twice.
         track.sectors.push_back(track.sectors.front());
         return d;
     },
     {}, 6, {"copied 360 of 361 sectors", "not copyable, a second copy of an ID with other data: 1 (4.0.9)"}},
    {"more than 18 sectors on a side",
     [] {
         fixture::Layout l = nineSectors(40, 1);
         l.sectors = 20;
         return fixture::makeDiskette(l);
     },
     {}, 6, {"copied 720 of 800 sectors", "sectors stored: 720"}},
    {"a sector without data and a CRC error",
     [] {
         media::Diskette d = fortyTracks(1);
         fixture::findSector(d, 3, 0, 2)->state = media::SectorState::NoData;
         fixture::findSector(d, 5, 0, 7)->state = media::SectorState::CrcError;
         return d;
     },
     {}, 6, {"copied 359 of 360 sectors", "left out (not found or no data): 1 (3.0.2)", "CRC errors kept: 1 (5.0.7)"}},
    {"a CRC error alone: all copied, not all good",
     [] {
         media::Diskette d = fortyTracks(1);
         fixture::findSector(d, 5, 0, 7)->state = media::SectorState::CrcError;
         return d;
     },
     {}, 6, {"copied 360 of 360 sectors", "CRC errors kept: 1 (5.0.7)"}},
    {"a one-sided capture in a 720 KB drive: blank sides", [] { return fortyTracks(1); }, {"--drive-type=720"}, 0,
     {"copied 360 of 360 sectors", "track 05 head 1: blank", "blank sides (no sector IDs in the capture): 120",
      "result: every sector copied, all good (exit code 0)"}},
    {"a side left blank among formatted ones",
     [] {
         media::Diskette d = fortyTracks(2);
         d.tracks[{12, 1}].sectors.clear();
         return d;
     },
     {}, 0, {"copied 711 of 711 sectors", "track 12 head 1: blank"}},
    {"broken off at the prompt: the sides not stored are said so, not left out",
     [] {
         media::Diskette d = fortyTracks(1);
         fixture::findSector(d, 3, 0, 2)->state = media::SectorState::NoData;
         return d;
     },
     {"--on-error=abort"}, 3,
     {"copied 27 of 360 sectors",
      "not stored (the run ended before their side was stored): 333 (3.0.* 4.0.* 5.0.* 6.0.* 7.0.* 8.0.* 9.0.* "
      "10.0.* 11.0.* 12.0.* 13.0.* 14.0.* 15.0.* 16.0.* 17.0.* 18.0.* 19.0.* 20.0.* 21.0.* 22.0.* 23.0.* 24.0.* "
      "25.0.* 26.0.* 27.0.* 28.0.* 29.0.* 30.0.* 31.0.* 32.0.* 33.0.* 34.0.* 35.0.* 36.0.* 37.0.* 38.0.* 39.0.*)"}},
};

TEST(VdtoolVerdict, TheCountAndEachReasonForTheRest) {
    for (const VerdictCase& c : VERDICTS) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string capture = folder.writeImage("c.imd", c.capture());
        std::vector<std::string> arguments = {"read"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {capture, folder.path("out.dsk")});
        const vdtest::Run run = runInProcess(arguments);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
        // A sector the run never tried is never "left out".
        if (c.code != 0) {
            EXPECT_EQ(run.out.find("left out (not found or no data)") != std::string::npos,
                      std::string(c.name).find("without data") != std::string::npos)
                << run.out;
        }
    }
}

TEST(VdtoolVerdict, ACaptureWithNothingCopyableIsRefusedBeforeTheRun) {
    struct Refused {
        const char* name;
        fixture::Layout layout;
        media::RecordedRate rate;
        const char* why;
    };
    fixture::Layout big = nineSectors(40, 2);
    big.sizeCode = 2;
    const Refused cases[] = {
        {"512-byte sectors", big, media::RecordedRate::K250, "no 256-byte sectors (720 of 512 bytes)"},
        {"500 kbit/s", nineSectors(40, 1), media::RecordedRate::K500,
         "no sectors at a rate the drive reads (360 at 500 kbit/s)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        media::Diskette diskette = fixture::makeDiskette(c.layout);
        for (auto& [place, track] : diskette.tracks) track.rate = c.rate;
        const std::string capture = folder.writeImage("kaynet.imd", diskette);
        // An existing file of that name is not touched either.
        const std::string out = folder.write("out.dsk", {1, 2, 3});
        const vdtest::Run run = runInProcess({"read", capture, out});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vdtool read: " + capture + ": " + c.why + "\n");
        EXPECT_EQ(folder.read("out.dsk"), vdtest::Bytes({1, 2, 3}));
        EXPECT_FALSE(std::filesystem::exists(folder.path("new.dsk")));
        EXPECT_EQ(runInProcess({"read", capture, folder.path("new.dsk")}).code, 1);
        EXPECT_FALSE(std::filesystem::exists(folder.path("new.dsk")));
    }
}

TEST(VdtoolVerdict, AnEmptyVirtualDiskIsNothingToWrite) {
    Folder folder;
    const std::string empty = folder.write("empty.dsk", vdtest::Bytes(8704, 0xFF));
    for (const std::vector<std::string>& force : {std::vector<std::string>{}, {"--force"}}) {
        std::vector<std::string> arguments = {"write"};
        arguments.insert(arguments.end(), force.begin(), force.end());
        arguments.insert(arguments.end(), {empty, folder.path("new.imd")});
        const vdtest::Run run = runInProcess(arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "vdtool write: " + empty + ": nothing to write\n");
        EXPECT_FALSE(std::filesystem::exists(folder.path("new.imd")));
    }
}

// The report carries the counts, and each sector's reason.
TEST(VdtoolVerdict, TheReportGivesTheCountsAndEachReason) {
    Folder folder;
    media::Diskette d = fortyTracks(1);
    fixture::Layout big = nineSectors(40, 1);
    big.sizeCode = 2;
    d.tracks[{2, 0}] = fixture::makeTrack(big, 2, 0);
    fixture::findSector(d, 3, 0, 2)->state = media::SectorState::NoData;
    const std::string capture = folder.writeImage("c.imd", d);
    const std::string report = folder.path("r.json");
    ASSERT_EQ(runInProcess({"read", "--report=" + report, capture, folder.path("out.dsk")}).code, 6);
    const std::string command = "jq -c '[.summary.copied, .summary.of, .summary.not_copied, "
                                "(.sectors[] | select(.track == 3 and .sector == 2) | .not_copied)]' '" + report + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512] = {};
    const size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(buffer, got), "[350,360,{\"left_out\":[\"3.0.2\"],\"other_size\":[\"2.0.*\"]},\"left_out\"]\n");
}

TEST(VdtoolGrid, OneRowPerTrackOneCharacterPerSectorInPhysicalOrder) {
    Folder folder;
    fixture::Layout l = nineSectors(3, 2);
    l.interleave = 2;
    media::Diskette d = fixture::makeDiskette(l);
    fixture::findSector(d, 0, 0, 1)->state = media::SectorState::CrcError;
    fixture::findSector(d, 0, 0, 2)->mark = media::DataMark::Deleted;
    fixture::findSector(d, 1, 1, 5)->state = media::SectorState::NoData;
    fixture::findSector(d, 2, 0, 9)->c = 7;  // an ID of another track
    d.tracks[{2, 1}].sectors.clear();
    const std::string capture = folder.writeImage("c.imd", d);
    const vdtest::Run run = runInProcess({"read", "--tracks=40", capture, folder.path("out.dsk")});
    EXPECT_EQ(run.code, 6) << run.err;
    // 2:1 interleave: 1 6 2 7 3 8 4 9 5 in the order they pass the head.
    const std::string grid =
        "track  head 0     head 1\n"
        "00     !.d......  .........\n"
        "01     .........  ........-\n"
        "02     .......x.  blank\n"
        "03-39  blank      blank\n"
        "legend: . good  ! CRC error kept  d deleted mark  - left out  x not copyable  blank: no sector IDs\n"
        "copied ";
    EXPECT_NE(run.out.find(grid), std::string::npos) << run.out;
}

TEST(VdtoolGrid, ColouredOnATerminalUnlessNoColor) {
    Folder folder;
    media::Diskette d = fortyTracks(1);
    fixture::findSector(d, 0, 0, 1)->state = media::SectorState::CrcError;
    const std::string capture = folder.writeImage("c.imd", d);
    const vdtest::Run coloured = runInProcess({"read", capture, folder.path("a.dsk")}, true, false);
    EXPECT_NE(coloured.out.find("\x1b[1;31m!\x1b[0m"), std::string::npos);
    const vdtest::Run plain = runInProcess({"read", capture, folder.path("b.dsk")}, true, true);
    EXPECT_EQ(plain.out.find("\x1b["), std::string::npos);
    EXPECT_NE(plain.out.find("\n00     !........\n"), std::string::npos) << plain.out;
}

TEST(VdtoolGrid, AWriteShowsEachSectorAsWritten) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(nineSectors(2, 1)));
    ASSERT_EQ(runInProcess({"read", "--tracks=40", capture, folder.path("d.dsk")}).code, 0);
    const vdtest::Run run =
        runInProcess({"write", "--fault=1.0.3:read-crc:2", folder.path("d.dsk"), folder.path("w.imd")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    EXPECT_NE(run.out.find("track  head 0\n00     .........\n01     ..!......\nlegend: . written  ! CRC error (as the file flags it) or verify failure  d deleted mark  - not written\n"), std::string::npos) << run.out;
    EXPECT_TRUE(hasLine(run.out, "copied 18 of 18 sectors")) << run.out;
}

TEST(VdtoolMessages, SwappedArgumentsAndAMissingFolderAreSaidBeforeTheRun) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fortyTracks(1));
    const std::string disk = folder.path("d.dsk");
    ASSERT_EQ(runInProcess({"read", capture, disk}).code, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string missing = folder.path("no such folder");
    const Case cases[] = {
        {{"read", disk, capture},
         "vdtool read: " + disk + ": a virtual disk, not a capture; the capture comes first: vdtool read " + capture + " " + disk},
        {{"write", capture, disk},
         "vdtool write: " + capture + ": a diskette image, not a virtual disk; the virtual disk comes first: vdtool write " +
             disk + " " + capture},
        {{"read", capture, missing + "/x.dsk"}, "vdtool read: " + missing + "/x.dsk: the folder " + missing + " does not exist"},
        {{"read", "--report=" + missing + "/r.json", capture, folder.path("y.dsk")},
         "vdtool read: " + missing + "/r.json: the folder " + missing + " does not exist"},
        {{"write", disk, missing + "/w.imd"}, "vdtool write: " + missing + "/w.imd: the folder " + missing + " does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const vdtest::Run run = runInProcess(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");  // nothing ran
        EXPECT_EQ(run.err, c.error + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path("y.dsk")));
    // A file the run cannot create is said in vdtool's name too, not the program's.
    const vdtest::Run tooLong = vdtest::runBinary({"read", capture, folder.path(std::string(300, 'x') + ".dsk")});
    EXPECT_EQ(tooLong.code, 1);
    EXPECT_EQ(tooLong.err.rfind("vdtool read: cannot create ", 0), 0u) << tooLong.err;
}

}  // namespace
