// vdtool on flux captures: convert gives the ImageDisk twin's diskette, a
// read says which revolution each sector came from and what a retry
// recovered, info and map show the states across the revolutions, and a
// file we cannot take is one line and exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/image_file.h"
#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"

namespace {

using vdtest::Folder;
using vdtest::runInProcess;
namespace ff = fixture::flux;

// Two sides of 6 tracks, 2:1 interleave, FM track 0, a deleted mark and a
// CRC error in every revolution.
media::Diskette twinDiskette() {
    fixture::Layout layout;
    layout.tracks = 6;
    layout.sides = 2;
    layout.sectors = 16;
    layout.firstSector = 1;
    layout.interleave = 2;
    layout.recording = media::Recording::MFM;
    media::Diskette diskette = fixture::makeDiskette(layout);
    layout.recording = media::Recording::FM;
    layout.sectors = 10;
    for (uint8_t h = 0; h < 2; ++h) diskette.tracks[{0, h}] = fixture::makeTrack(layout, 0, h);
    fixture::findSector(diskette, 2, 1, 4)->mark = media::DataMark::Deleted;
    fixture::findSector(diskette, 3, 0, 9)->state = media::SectorState::CrcError;
    return diskette;
}

// Record 5 of every track bad in the first of three revolutions, on a drive
// a little off speed with jitter.
std::string writeCapture(const Folder& folder, const std::string& name, const media::Diskette& diskette,
                         const ff::ScpOptions& scp = {}) {
    ff::FluxOptions options;
    options.revolutions = 3;
    options.speedError = 0.01;
    options.jitterNs = 100;
    options.crcErrorRevolution = 0;
    options.crcErrorRecord = 5;
    std::vector<media::flux::FluxTrack> flux;
    std::string error;
    EXPECT_TRUE(ff::diskFlux(diskette, options, flux, error)) << error;
    return folder.write(name, ff::writeScp(flux, scp));
}

media::Diskette loaded(const std::string& path) {
    media::Diskette diskette;
    media::ImdExtras extras;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_TRUE(media::loadImageFile(path, diskette, extras, error, warnings)) << error;
    return diskette;
}

TEST(VdtoolCapture, ConvertGivesTheTwinsDisketteWithEachSectorsFirstGoodCopy) {
    Folder folder;
    const media::Diskette twin = twinDiskette();
    const std::string capture = writeCapture(folder, "capture.scp", twin);
    for (const char* out : {"out.imd", "OUT.HFE"}) {
        SCOPED_TRACE(out);
        const vdtest::Run run = runInProcess({"convert", capture, folder.path(out)});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(fixture::difference(twin, loaded(folder.path(out))), "");
        const bool hfe = out[4] == 'H';
        EXPECT_EQ(run.out.find("revolution taken (the most good sectors): 2 on 12 sides") != std::string::npos, hfe)
            << run.out;
    }
}

TEST(VdtoolCapture, AReadSaysWhichRevolutionEachSectorCameFromAndWhatARetryRecovered) {
    Folder folder;
    const std::string capture = writeCapture(folder, "capture.scp", twinDiskette());
    const vdtest::Run run = runInProcess(
        {"read", "--on-error=ignore", "--report=" + folder.path("r.json"), capture, folder.path("OUT.DSK")});
    EXPECT_NE(run.out.find("revolutions a track: 3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("recovered on a retry: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("recovered on a retry: 0\n"), std::string::npos) << "no retry met the bad revolution";
    EXPECT_NE(run.out.find(".5 good in 2 of 3 (stored from revolution "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3.0.9 good in 0 of 3"), std::string::npos) << run.out;
    // A sector stored good came from a revolution where it was good; one
    // kept with its CRC error from one where it was bad.
    const size_t kept = run.out.find("CRC errors kept: ");
    ASSERT_NE(kept, std::string::npos);
    std::string keptLine = run.out.substr(kept, run.out.find('\n', kept) - kept) + " ";
    for (char& c : keptLine)
        if (c == '(' || c == ')') c = ' ';
    const vdtest::Bytes json = folder.read("r.json");
    const std::string report(json.begin(), json.end());
    size_t at = report.find("\"stored\":");
    ASSERT_NE(at, std::string::npos);
    unsigned checked = 0;
    while ((at = report.find("\"place\":\"", at)) != std::string::npos) {
        const size_t placeAt = at + 9;
        const std::string place = report.substr(placeAt, report.find('"', placeAt) - placeAt);
        const int revolution = std::stoi(report.substr(report.find("\"revolution\":", at) + 13));
        const size_t states = report.find("\"states\":\"", at) + 10;
        const std::string letters = report.substr(states, report.find('"', states) - states);
        ASSERT_GE(revolution, 1);
        ASSERT_LE(static_cast<size_t>(revolution), letters.size());
        const bool keptBad = keptLine.find(" " + place + " ") != std::string::npos;
        EXPECT_EQ(letters[revolution - 1], keptBad ? 'C' : 'G') << place << " " << letters << " " << keptLine;
        ++checked;
        at = states;
    }
    EXPECT_EQ(checked, 180u);
}

TEST(VdtoolCapture, InfoAndMapShowTheStatesAcrossTheRevolutions) {
    Folder folder;
    const std::string capture = writeCapture(folder, "capture.scp", twinDiskette());
    const vdtest::Run info = runInProcess({"info", capture});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find(": diskette image, flux capture\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("3 revolutions, "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("kbit/s; 9 good in 0 of 3 (CCC) 5 good in 2 of 3 (CGG)\n"), std::string::npos) << info.out;
    const vdtest::Run map = runInProcess({"map", capture});
    ASSERT_EQ(map.code, 0) << map.err;
    // Track 1's order with 2:1 interleave: 1 9 2 10 3 11 4 12 5 ...; sector 5 is the ninth.
    EXPECT_NE(map.out.find("  1.0  M M M M M M M M m M M M M M M M\n"), std::string::npos) << map.out;
}

// A fault the reader lets pass (an SCP checksum that does not match) is read
// all the same and said once, on standard error, by every command.
TEST(VdtoolCapture, AReadersWarningIsOneLineOnStandardErrorAndTheRunGoesOn) {
    Folder folder;
    ff::ScpOptions scp;
    scp.badChecksum = true;
    const std::string capture = writeCapture(folder, "capture.scp", twinDiskette(), scp);
    const std::string warning =
        capture + ": warning: byte 12: checksum does not match the file (read all the same)\n";
    const std::string other = folder.writeImage("other.imd", twinDiskette());
    const std::vector<std::vector<std::string>> commands = {
        {"read", "--on-error=ignore", capture, folder.path("OUT.DSK")},
        {"info", capture},
        {"map", capture},
        {"convert", capture, folder.path("out.imd")},
        {"merge", capture, other, folder.path("merged.dsk")},
        {"diff", capture, other},
    };
    for (const std::vector<std::string>& arguments : commands) {
        SCOPED_TRACE(arguments[0]);
        const vdtest::Run run = runInProcess(arguments);
        EXPECT_EQ(run.err, "vdtool " + arguments[0] + ": " + warning);
        EXPECT_NE(run.code, 2) << run.out;
    }
}

TEST(VdtoolCapture, AFileWeCannotTakeIsOneLineAndExitTwo) {
    Folder folder;
    const std::string capture = writeCapture(folder, "capture.scp", twinDiskette());
    vdtest::Bytes broken = folder.read("capture.scp");
    broken[0x10] = 0xFF, broken[0x11] = 0xFF, broken[0x12] = 0xFF, broken[0x13] = 0x7F;  // track 0 far past the end
    const std::string bad = folder.write("bad.scp", broken);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {"convert to an unknown kind", {"convert", capture, folder.path("out.dsk")}, "the name ends in neither"},
        {"convert of a broken capture", {"convert", bad, folder.path("out.imd")}, bad + ": invalid SCP capture at byte 16: "},
        {"info of a broken capture", {"info", bad}, bad + ": invalid SCP capture at byte 16: "},
        {"read of a broken capture", {"read", bad, folder.path("OUT.DSK")}, bad + ": invalid SCP capture at byte 16: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vdtest::Run run = runInProcess(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

}  // namespace
