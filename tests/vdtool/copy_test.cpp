// vdtool read and write: the programs' own flows under the tool, checked
// against the DOS-tail program they stand for, with the summary, the exit
// codes, the answers of --on-error, the log lines and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "image/virtual_disk.h"
#include "media/image_file.h"
#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"

namespace {

using vdtest::Folder;
using RunResult = vdtest::Run;
using vdtest::runBinary;
using vdtest::runInProcess;
using vdtest::hasLine;
using vdtest::jq;

// vdread, vdwrite and vdtool are built side by side.
std::string siblingBinary(const char* name) {
    return (std::filesystem::path(VDTOOL_BINARY).parent_path() / name).string();
}

// In `folder`, so that the DOS tail names its files plainly.
RunResult runProgram(const char* name, const Folder& folder, const std::vector<std::string>& arguments) {
    std::string command = "cd '" + folder.path("") + "' && " + siblingBinary(name);
    for (const std::string& word : arguments) command += " '" + word + "'";
    command += " </dev/null 2>&1";
    RunResult run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

fixture::Layout layout(uint8_t tracks, uint8_t sides, media::RecordedRate rate) {
    return vdtest::nineSectorLayout(tracks, sides, rate);
}

std::string damagedCapture(const Folder& folder) {
    return folder.writeImage("damaged.imd", vdtest::damagedDiskette(18));
}

struct Geometry {
    const char* name;
    uint8_t tracks, sides;
    media::RecordedRate rate;
    bool fmTrackZero;
    std::vector<std::string> vdreadOptions;  // the switches and type vdread is given for it
};

TEST(VdtoolRead, EveryGeometryGivesVdreadsVirtualDisk) {
    const Geometry cases[] = {
        {"40 tracks, one side, 250 kbit/s", 40, 1, media::RecordedRate::K250, false, {"--type=A:0"}},
        {"40 tracks, two sides, 250 kbit/s", 40, 2, media::RecordedRate::K250, false, {"--type=A:0", "--", "/2"}},
        {"40 tracks, two sides, 300 kbit/s", 40, 2, media::RecordedRate::K300, false, {"--type=A:0", "--", "/2"}},
        {"80 tracks, two sides, 250 kbit/s", 80, 2, media::RecordedRate::K250, false, {"--type=A:2"}},
        {"80 tracks, one side, 300 kbit/s", 80, 1, media::RecordedRate::K300, false, {"--type=A:1", "--", "/H"}},
        {"80 tracks, two sides, 300 kbit/s", 80, 2, media::RecordedRate::K300, false,
         {"--type=A:1", "--", "/H", "/2"}},
        {"FM track 0, then 40 tracks MFM", 40, 2, media::RecordedRate::K250, true, {"--type=A:0", "--", "/2"}},
    };
    for (const Geometry& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        media::Diskette diskette = fixture::makeDiskette(layout(c.tracks, c.sides, c.rate));
        if (c.fmTrackZero) {
            fixture::Layout fm = layout(c.tracks, c.sides, c.rate);
            fm.recording = media::Recording::FM;
            fm.sectors = 10;
            for (uint8_t head = 0; head < c.sides; ++head) diskette.tracks[{0, head}] = fixture::makeTrack(fm, 0, head);
        }
        const std::string capture = folder.writeImage("capture.imd", diskette);
        const RunResult tool = runInProcess({"read", capture, folder.path("tool.dsk")});
        EXPECT_EQ(tool.code, 0) << tool.out << tool.err;
        const int sides = c.tracks * c.sides;
        EXPECT_TRUE(hasLine(tool.out, "sides stored: " + std::to_string(sides) + " (single density " +
                                          std::to_string(c.fmTrackZero ? c.sides : 0) + ", double density " +
                                          std::to_string(sides - (c.fmTrackZero ? c.sides : 0)) + ")"))
            << tool.out;

        std::vector<std::string> arguments = {"--drive=A:" + capture};
        arguments.insert(arguments.end(), c.vdreadOptions.begin(), c.vdreadOptions.end());
        if (c.vdreadOptions.size() == 1) arguments.push_back("--");
        arguments.push_back("vdread.dsk");
        const RunResult vdread = runProgram("vdread", folder, arguments);
        ASSERT_EQ(vdread.code, 0) << vdread.out;
        EXPECT_TRUE(folder.read("tool.dsk") == folder.read("vdread.dsk"));
    }
}

TEST(VdtoolRead, AnHfeCaptureGivesTheSameVirtualDiskAsImageDisk) {
    Folder folder;
    fixture::Layout l = layout(80, 2, media::RecordedRate::K300);
    l.interleave = 2;
    media::Diskette diskette = fixture::makeDiskette(l);
    fixture::findSector(diskette, 7, 1, 3)->state = media::SectorState::CrcError;
    fixture::findSector(diskette, 9, 0, 5)->mark = media::DataMark::Deleted;
    const std::string imd = folder.writeImage("capture.imd", diskette);
    const std::string hfe = folder.writeHfe("capture.hfe", diskette);
    const RunResult fromImd = runInProcess({"read", imd, folder.path("imd.dsk")});
    const RunResult fromHfe = runInProcess({"read", hfe, folder.path("hfe.dsk")});
    EXPECT_EQ(fromImd.code, 6) << fromImd.out << fromImd.err;
    EXPECT_EQ(fromHfe.code, 6) << fromHfe.out << fromHfe.err;
    EXPECT_TRUE(hasLine(fromHfe.out, "CRC errors kept: 1 (7.1.3)")) << fromHfe.out;
    EXPECT_TRUE(hasLine(fromHfe.out, "sides stored: 160 (single density 0, double density 160)")) << fromHfe.out;
    EXPECT_TRUE(folder.read("hfe.dsk") == folder.read("imd.dsk"));
}

TEST(VdtoolRead, OverridesAndTheCombinationsVdreadCannotBeAskedFor) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(layout(40, 2, media::RecordedRate::K250)));
    // One side of a two-sided capture, as vdread reads it without /2: side 1 is not reached.
    const RunResult one = runInProcess({"read", "--sides=1", capture, folder.path("one.dsk")});
    EXPECT_EQ(one.code, 6);
    EXPECT_TRUE(hasLine(one.out, "not copyable, a track or side the run does not reach: 360 (0.1.* 1.1.* 2.1.* 3.1.* "
                                 "4.1.* 5.1.* 6.1.* 7.1.* 8.1.* 9.1.* 10.1.* 11.1.* 12.1.* 13.1.* 14.1.* 15.1.* 16.1.* "
                                 "17.1.* 18.1.* 19.1.* 20.1.* 21.1.* 22.1.* 23.1.* 24.1.* 25.1.* 26.1.* 27.1.* 28.1.* "
                                 "29.1.* 30.1.* 31.1.* 32.1.* 33.1.* 34.1.* 35.1.* 36.1.* 37.1.* 38.1.* 39.1.*)"))
        << one.out;
    ASSERT_EQ(runProgram("vdread", folder, {"--drive=A:" + capture, "--", "ref.dsk"}).code, 0);
    EXPECT_TRUE(folder.read("one.dsk") == folder.read("ref.dsk"));
    // A 1.2 MB drive steps twice for the 40 tracks.
    EXPECT_EQ(runInProcess({"read", "--drive-type=1200", capture, folder.path("hd.dsk")}).code, 0);
    ASSERT_EQ(runProgram("vdread", folder, {"--drive=A:" + capture, "--type=A:1", "--", "/2", "hdref.dsk"}).code, 0);
    EXPECT_TRUE(folder.read("hd.dsk") == folder.read("hdref.dsk"));

    const std::vector<std::string> refused[] = {
        {"--drive-type=720", "--sides=1"}, {"--drive-type=360", "--tracks=80"}, {"--drive-type=1000"},
        {"--tracks=60"}, {"--on-error=later"},
    };
    for (const std::vector<std::string>& options : refused) {
        SCOPED_TRACE(options.front());
        std::vector<std::string> arguments = {"read"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {capture, folder.path("x.dsk")});
        const RunResult run = runInProcess(arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err.rfind("vdtool read: ", 0), 0u) << run.err;
    }
}

TEST(VdtoolRead, SummaryLogLinesAndExitCode6ForACrcErrorAndAMissingSector) {
    Folder folder;
    const std::string capture = damagedCapture(folder);
    const RunResult run = runBinary({"read", capture, folder.path("out.dsk")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    for (const char* line : {
             "copied 1439 of 1440 sectors",
             "left out (not found or no data): 1 (3.0.2)",
             "track 02 head 1: 18 sectors",
             "track 03 head 0: 17 sectors, 1 retried, not found, left out: 02",
             "track 05 head 1: 18 sectors, 1 retried, CRC error kept on 07",
             "sides stored: 80 (single density 0, double density 80)",
             "sectors stored: 1439",
             "deleted marks: 0",
             "sectors retried: 2",
             "CRC errors kept: 1 (5.1.7)",
             "result: not every sector copied, or some kept with errors (exit code 6)",
         }) {
        EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
    }
    // A log has no line rewritten in place.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_NE(run.out.find("emulated drive time: "), std::string::npos);
}

TEST(VdtoolRead, OnATerminalTheProgramsLineIsRewrittenInPlace) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(layout(40, 1, media::RecordedRate::K250)));
    const RunResult run = runBinary({"read", capture, folder.path("out.dsk")}, {}, vdtest::Output::Terminal);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("\rReading   track 39, head 0, sector 09 "), std::string::npos);
    EXPECT_EQ(run.out.find("track 05 head 0:"), std::string::npos);
    EXPECT_NE(run.out.find("sectors stored: 360"), std::string::npos);
}

TEST(VdtoolRead, OnErrorInEachModeWithoutATerminal) {
    Folder folder;
    const std::string capture = damagedCapture(folder);
    struct Case {
        std::vector<std::string> options;
        std::string input;
        int code;
        const char* answers;  // of 3.0.2, then 5.1.7, in the report
        int sides;
    };
    const Case cases[] = {
        {{}, "", 6, "continuous continuous", 80},
        {{"--on-error=ignore"}, "", 6, "continuous continuous", 80},
        {{"--on-error=abort"}, "", 3, "abort", 6},
        {{"--on-error=ask"}, "iI", 6, "ignore ignore", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options.front());
        std::vector<std::string> arguments = {"read", "--report=" + folder.path("r.json")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {capture, folder.path("out.dsk")});
        const RunResult run = runBinary(arguments, {}, vdtest::Output::Pipe, c.input);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, "sides stored: " + std::to_string(c.sides) + " (single density 0, double density " +
                                         std::to_string(c.sides) + ")"))
            << run.out;
        EXPECT_EQ(jq("[.sectors[] | .answers[]] | join(\" \")", folder.path("r.json")),
                  "\"" + std::string(c.answers) + "\"");
    }
}

TEST(VdtoolRead, TheReportsRecordsOfTheFailedSectorsFieldByField) {
    Folder folder;
    const std::string capture = damagedCapture(folder);
    const std::string report = folder.path("report.json");
    ASSERT_EQ(runBinary({"read", "--report", report, capture, folder.path("out.dsk")}).code, 6);
    const std::string crc = ".sectors[] | select(.track == 5 and .head == 1 and .sector == 7)";
    EXPECT_EQ(jq(crc + " | .order", report), "6");
    EXPECT_EQ(jq(crc + " | [.attempts[] | .step]", report), "[\"read\",\"read\"]");
    EXPECT_EQ(jq(crc + " | [.attempts[] | .status]", report), "[[\"crc\"],[\"crc\"]]");
    EXPECT_EQ(jq(crc + " | .answers", report), "[\"continuous\"]");
    EXPECT_EQ(jq(crc + " | [.stored, .left_out, .flags]", report), "[true,false,152]");
    EXPECT_EQ(jq(crc + " | .marks", report), "[\"double-density\",\"crc-error\"]");
    const std::string missing = ".sectors[] | select(.track == 3 and .head == 0 and .sector == 2)";
    EXPECT_EQ(jq(missing + " | .order", report), "1");
    EXPECT_EQ(jq(missing + " | [.attempts[] | .status]", report), "[[\"not-found\"],[\"not-found\"]]");
    EXPECT_EQ(jq(missing + " | [.stored, .left_out, .flags, .marks]", report), "[false,true,null,null]");
    const std::string good = ".sectors[] | select(.track == 0 and .head == 1 and .sector == 1)";
    EXPECT_EQ(jq(good + " | [.order, .attempts, .answers, .stored, .flags]", report),
              "[0,[{\"step\":\"read\",\"status\":[\"ok\"]}],[],true,144]");
    EXPECT_EQ(jq(".sectors | length", report), "1440");
    EXPECT_EQ(jq(".options | [.capture, .drive_type, .tracks, .sides, .on_error]", report),
              "[\"" + capture + "\",360,40,2,\"ignore\"]");
    EXPECT_EQ(jq(".summary | [.sides, .sectors, .retried, .crc_errors_kept, .left_out, .exit_code]", report),
              "[80,1439,2,[\"5.1.7\"],[\"3.0.2\"],6]");
    EXPECT_EQ(jq(".sides[7] | [.track, .head, .density, (.order | length)]", report), "[3,1,\"double\",18]");
}

TEST(HostPrograms, GiveTheirNameAndVersion) {
    Folder folder;
    for (const char* name : {"vdread", "vdwrite"}) {
        const RunResult run = runProgram(name, folder, {"--version"});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, std::string(name) + " (vdtools) " VD_VERSION "\n");
    }
}

// An 80-track two-sided virtual disk, read by vdtool from a generated capture.
std::string eightyTrackDisk(const Folder& folder) {
    fixture::Layout l = layout(80, 2, media::RecordedRate::K250);
    const std::string capture = folder.writeImage("source.imd", fixture::makeDiskette(l));
    EXPECT_EQ(runInProcess({"read", capture, folder.path("source.dsk")}).code, 0);
    return folder.path("source.dsk");
}

TEST(VdtoolWrite, AnEightyTrackDiskOntoANewImageReadsBackEqual) {
    Folder folder;
    const std::string disk = eightyTrackDisk(folder);
    const RunResult write = runInProcess({"write", disk, folder.path("new.imd")});
    EXPECT_EQ(write.code, 0) << write.out << write.err;
    for (const char* line : {"track 79 head 1: 9 sectors written", "sides written: 160 (single density 0, double density 160)",
                             "sectors written: 1440", "verify failures: 0", "copied 1440 of 1440 sectors",
                             "result: every sector copied, all good (exit code 0)"}) {
        EXPECT_TRUE(hasLine(write.out, line)) << line << "\n" << write.out;
    }
    EXPECT_EQ(runInProcess({"read", folder.path("new.imd"), folder.path("back.dsk")}).code, 0);
    EXPECT_TRUE(folder.read("back.dsk") == folder.read("source.dsk"));
}

TEST(VdtoolWrite, ANewImageNamedHfeIsHfeAndReadsBackEqual) {
    Folder folder;
    const std::string disk = eightyTrackDisk(folder);
    const RunResult write = runInProcess({"write", disk, folder.path("new.Hfe")});
    EXPECT_EQ(write.code, 0) << write.out << write.err;
    const vdtest::Bytes image = folder.read("new.Hfe");
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "HXCPICFE");
    EXPECT_EQ(runInProcess({"read", folder.path("new.Hfe"), folder.path("back.dsk")}).code, 0);
    EXPECT_TRUE(folder.read("back.dsk") == folder.read("source.dsk"));
}

TEST(VdtoolWrite, VerifyCatchesASectorThatReadsBackBadlyWithEachAnswer) {
    Folder folder;
    const std::string disk = eightyTrackDisk(folder);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        int code;
        const char* verifyLine;
        bool saved;
    };
    const Case cases[] = {
        {"abort", {"--on-error=abort"}, "", 3, nullptr, false},
        {"retry", {"--on-error=ask"}, "R", 0, "verify failures: 0", true},
        {"ignore", {"--on-error=ask"}, "I", 6, "verify failures: 1 (5.1.7)", true},
        {"continuous", {}, "", 6, "verify failures: 1 (5.1.7)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = folder.path(std::string(c.name) + ".imd");
        std::vector<std::string> arguments = {"write", "--fault=5.1.7:read-crc:2", disk, image};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult run = runBinary(arguments, {}, vdtest::Output::Pipe, c.input);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, "Verifying  track 05, head 1, sector 07 -- verify error!")) << run.out;
        if (c.verifyLine) {
            EXPECT_TRUE(hasLine(run.out, c.verifyLine)) << run.out;
        }
        EXPECT_EQ(std::filesystem::exists(image), c.saved);
    }
}

TEST(VdtoolWrite, NoVerifyReadsNothingBack) {
    Folder folder;
    const std::string disk = eightyTrackDisk(folder);
    const RunResult run = runBinary({"write", "--no-verify", "--fault=5.1.7:read-crc:2", disk, folder.path("n.imd")});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Verifying"), std::string::npos);
    EXPECT_TRUE(hasLine(run.out, "verify failures: not verified")) << run.out;
}

TEST(VdtoolWrite, AVirtualDiskWithFindingsIsRefusedUnlessForced) {
    Folder folder;
    const std::string disk = folder.write("odd.dsk", vdtest::everyStateVirtualDisk());
    const RunResult refused = runInProcess({"write", disk, folder.path("o.imd")});
    EXPECT_EQ(refused.code, 1);
    // The findings as 'vdtool check' prints them, then the refusal.
    const RunResult check = runInProcess({"check", disk});
    EXPECT_EQ(check.code, 6);
    const std::vector<std::string> lines = vdtest::linesOf(refused.err);
    ASSERT_EQ(lines.size(), 2u) << refused.err;
    EXPECT_EQ(lines[0], vdtest::linesOf(check.out).front());
    EXPECT_EQ(lines[1], "vdtool write: " + disk + ": 1 finding, not written ('--force' writes it all the same)");
    EXPECT_FALSE(std::filesystem::exists(folder.path("o.imd")));
    const RunResult forced = runInProcess({"write", "--force", "--no-verify", disk, folder.path("o.imd")});
    EXPECT_EQ(forced.code, 6) << forced.out << forced.err;
    EXPECT_TRUE(hasLine(forced.out, "findings written despite (--force): 1")) << forced.out;
    // The block the file lacks is written as zeros, and said so: the copy is not the file's.
    EXPECT_TRUE(hasLine(forced.out, "written as zeros (the file ends before their blocks): 1 (2.0.8)")) << forced.out;
    // Its entries flagged with a CRC error are kept so in the image.
    EXPECT_TRUE(hasLine(forced.out, "CRC errors kept in the image: 2 (0.1.2 0.1.3)")) << forced.out;
    EXPECT_TRUE(std::filesystem::exists(folder.path("o.imd")));
}

// Output that cannot be written (a full disk, a closed pipe) ends the read
// as a break does: the virtual disk that was there stays, and nothing else
// is left beside it.
TEST(VdtoolRead, OutputThatFailsKeepsTheOldVirtualDisk) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(layout(40, 1, media::RecordedRate::K250)));
    const vdtest::Bytes old = {'o', 'l', 'd'};
    const std::string disk = folder.write("out.dsk", old);
    const RunResult run = runBinary({"read", capture, disk}, {}, vdtest::Output::FullDisk);
    EXPECT_NE(run.code, 0) << run.err;
    EXPECT_EQ(folder.read("out.dsk"), old);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path(""))) ++files;
    EXPECT_EQ(files, 2u);
}

// A virtual disk with two sectors flagged with a CRC error, one of them deleted,
// written onto each kind of image: the image keeps them bad unless told, and
// either way holds every sector's data as the virtual disk has it.
TEST(VdtoolWrite, SectorsFlaggedWithACrcErrorKeepItInTheImageUnlessCleared) {
    Folder folder;
    media::Diskette source = fixture::makeDiskette(layout(3, 2, media::RecordedRate::K250));
    fixture::findSector(source, 1, 0, 3)->state = media::SectorState::CrcError;
    media::Sector* deleted = fixture::findSector(source, 2, 1, 5);
    deleted->state = media::SectorState::CrcError;
    deleted->mark = media::DataMark::Deleted;
    const std::string disk =
        folder.write("flagged.dsk", fixture::dsk::encode(fixture::dsk::fromDiskette(source)));
    struct Case {
        const char* image;
        bool clear;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"kept.imd", false, 6, "CRC errors kept in the image: 2 (1.0.3 2.1.5)"},
        {"kept.hfe", false, 6, "CRC errors kept in the image: 2 (1.0.3 2.1.5)"},
        {"cleared.imd", true, 0, "CRC errors cleared (written good): 2 (1.0.3 2.1.5)"},
        {"cleared.hfe", true, 0, "CRC errors cleared (written good): 2 (1.0.3 2.1.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::string> arguments = {"write", disk, folder.path(c.image),
                                              "--report=" + folder.path("report.json")};
        if (c.clear) arguments.push_back("--clear-crc-errors");
        const RunResult run = runInProcess(arguments);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, c.line)) << run.out;
        EXPECT_TRUE(hasLine(run.out, "verify failures: 0")) << run.out;
        EXPECT_EQ(jq(".summary | [.crc_errors_written, .crc_errors_cleared] | map(length)", folder.path("report.json")),
                  c.clear ? "[0,2]" : "[2,0]");
        // Read back by the image's own codec.
        media::Diskette written;
        media::ImdExtras extras;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(media::loadImageFile(folder.path(c.image), written, extras, error, warnings)) << error;
        media::Diskette expected = source;
        if (c.clear)
            for (auto& [key, track] : expected.tracks)
                for (media::Sector& sector : track.sectors) sector.state = media::SectorState::Good;
        EXPECT_EQ(fixture::difference(expected, written), "");
    }
}

// A flagged sector whose block the file cuts short is written as VDWRITE
// writes it (what the file holds, then zeros) and is still a bad sector in
// the image: a forced write never passes it off as good.
TEST(VdtoolWrite, AFlaggedSectorCutShortByTheFileKeepsItsCrcError) {
    Folder folder;
    const media::Diskette source = fixture::makeDiskette(layout(3, 2, media::RecordedRate::K250));
    vdtest::Bytes bytes = fixture::dsk::encode(fixture::dsk::fromDiskette(source));
    uint16_t last = 0;
    while (last + 1 < SECTOR_ENTRY_COUNT && bytes[entryOffset(last + 1)] != FREE_ENTRY_BYTE) ++last;
    bytes[entryOffset(last) + 2] |= FLAG_CRC_ERROR;
    bytes.resize(dataBlockOffset(last) + 100);
    const std::string disk = folder.write("short.dsk", bytes);
    const uint8_t track = bytes[entryOffset(last)], sector = bytes[entryOffset(last) + 1];
    const unsigned side = (bytes[entryOffset(last) + 2] & 0x10) ? 1 : 0;
    const std::string place = std::to_string(track) + "." + std::to_string(side) + "." + std::to_string(sector);

    const RunResult run = runInProcess({"write", "--force", disk, folder.path("s.imd")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "CRC errors kept in the image: 1 (" + place + ")")) << run.out;
    media::Diskette written;
    media::ImdExtras extras;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(media::loadImageFile(folder.path("s.imd"), written, extras, error, warnings)) << error;
    const media::Sector* saved = fixture::findSector(written, track, static_cast<uint8_t>(side), sector);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->crcError());
    EXPECT_TRUE(std::equal(saved->data.begin() + 100, saved->data.end(), std::vector<uint8_t>(156, 0).begin()));
}

}  // namespace
