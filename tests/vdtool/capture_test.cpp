// vdtool on flux captures: convert gives the ImageDisk twin's diskette, a
// read says which revolution each sector came from and what a retry
// recovered, info and map show the states across the revolutions, and a
// file we cannot take is one line and exit code 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/flux/capture.h"
#include "media/image_file.h"
#include "media/track_layout.h"
#include "tests/media/layout.h"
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

// The diskette as an SCP capture `name` made with `options`.
std::string writeCaptureWith(const Folder& folder, const std::string& name, const media::Diskette& diskette,
                             const ff::FluxOptions& options, const ff::ScpOptions& scp = {}) {
    std::vector<media::flux::FluxTrack> flux;
    std::string error;
    EXPECT_TRUE(ff::diskFlux(diskette, options, flux, error)) << error;
    return folder.write(name, ff::writeScp(flux, scp));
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
    return writeCaptureWith(folder, name, diskette, options, scp);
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

// Sectors at places of their own: the first well after the index, the gaps
// between them growing.
void placeOwnWay(media::Track& track) {
    const media::RecordingLayout& layout = media::layoutOf(track.recording);
    uint32_t at = layout.trackStartGap + 300;
    for (size_t i = 0; i < track.sectors.size(); ++i) {
        track.sectors[i].position = static_cast<uint16_t>(at);
        at += media::sectorRecordLength(layout, track.sectors[i]) + 40 + 9 * static_cast<uint32_t>(i);
    }
}

// Empty when `got` (read back from HFE, its places in bytes of the track)
// holds the sectors of `want` (the capture's revolution, its places in bytes
// of the drive's turn): the same IDs, states, marks and data, in the same
// order, each within a byte or two of the same place in the turn.
std::string differenceOf(const media::Track& want, const std::vector<media::Sector>& got, unsigned revolution) {
    constexpr int PLACE_SLACK_BYTES = 2;
    const double trackBytes = ff::bytesPerRevolution(want.recording, want.rate);
    const double scale = trackBytes / media::layoutOf(want.recording).bytesPerRevolution;
    const std::vector<media::Sector>& sectors = want.revolution(revolution);
    if (sectors.size() != got.size())
        return std::to_string(got.size()) + " sectors, not " + std::to_string(sectors.size());
    for (size_t i = 0; i < sectors.size(); ++i) {
        const media::Sector& a = sectors[i];
        const media::Sector& b = got[i];
        const std::string at = "sector " + std::to_string(i) + " (record " + std::to_string(a.r) + "): ";
        if (a.c != b.c || a.h != b.h || a.r != b.r || a.n != b.n) return at + "another ID";
        if (a.idState != b.idState || a.state != b.state || a.deleted() != b.deleted()) return at + "another state";
        if (a.hasData() && !(a.data == b.data)) return at + "other data";
        const int place = static_cast<int>(std::lround(a.position * scale));
        if (std::abs(place - int{b.position}) > PLACE_SLACK_BYTES)
            return at + "at byte " + std::to_string(b.position) + ", not " + std::to_string(place);
    }
    return "";
}

// What HFE gets of a capture is the cells of each side's best revolution,
// so it keeps what a standard layout would lose: the sectors' own places,
// one across the index, IDs and data fields that fail their CRC.
TEST(VdtoolCapture, ConvertToHfeKeepsTheBestRevolutionAsTheCaptureRecordedIt) {
    using media::Recording;
    using media::RecordedRate;
    // Two cylinders on two sides, 2:1 interleave.
    const auto layoutOf = [](Recording recording, RecordedRate rate, uint8_t sectors, uint8_t sizeCode) {
        return hfetest::layout(2, 2, sectors, recording, rate, sizeCode, 2);
    };
    ff::FluxOptions drive;
    drive.revolutions = 3;
    drive.speedError = 0.01;
    drive.jitterNs = 100;
    struct Case {
        const char* name;
        media::Diskette diskette;
        ff::FluxOptions options;
        unsigned revolution;  // taken on every side, from 1
    };
    std::vector<Case> cases;
    {
        // The revolutions a few cells longer or shorter than whole bytes, so
        // that the file's track is made whole somewhere other than the index.
        Case c{"MFM, the index inside a sector, revolutions 5 cells past whole bytes",
               fixture::makeDiskette(layoutOf(Recording::MFM, RecordedRate::K250, 16, 1)), drive, 1};
        c.options.indexShiftBytes = 1650;
        c.options.extraCells = 5;
        cases.push_back(std::move(c));
    }
    {
        Case c{"MFM, the index inside a sector, revolutions 3 cells past whole bytes",
               fixture::makeDiskette(layoutOf(Recording::MFM, RecordedRate::K250, 9, 2)), drive, 1};
        c.options.indexShiftBytes = 4000;
        c.options.extraCells = 3;
        cases.push_back(std::move(c));
    }
    {
        Case c{"FM, a CRC error in revolution 1 only, another and a bad ID in every one",
               fixture::makeDiskette(layoutOf(Recording::FM, RecordedRate::K250, 10, 1)), drive, 2};
        c.options.crcErrorRevolution = 0;
        c.options.crcErrorRecord = 3;
        fixture::findSector(c.diskette, 1, 0, 6)->state = media::SectorState::CrcError;
        fixture::findSector(c.diskette, 0, 1, 8)->idState = media::IdState::CrcError;
        cases.push_back(std::move(c));
    }
    {
        Case c{"MFM at 500 kbit/s, sectors at places of their own, a deleted mark",
               fixture::makeDiskette(layoutOf(Recording::MFM, RecordedRate::K500, 9, 2)), drive, 1};
        for (auto& [place, track] : c.diskette.tracks) placeOwnWay(track);
        fixture::findSector(c.diskette, 1, 1, 4)->mark = media::DataMark::Deleted;
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::vector<media::flux::FluxTrack> flux;
        std::string error;
        ASSERT_TRUE(ff::diskFlux(c.diskette, c.options, flux, error)) << error;
        const std::string capture = folder.write("capture.scp", ff::writeScp(flux));
        const vdtest::Run run = runInProcess({"convert", capture, folder.path("out.hfe")});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string taken = "revolution taken (the most good sectors): " + std::to_string(c.revolution) +
                                  " on " + std::to_string(c.diskette.tracks.size()) + " sides\n";
        EXPECT_NE(run.out.find(taken), std::string::npos) << run.out;
        const media::Diskette captured = loaded(capture);
        const media::Diskette hfe = loaded(folder.path("out.hfe"));
        ASSERT_EQ(hfe.tracks.size(), captured.tracks.size());
        for (const auto& [place, track] : captured.tracks) {
            SCOPED_TRACE("track " + std::to_string(place.first) + "." + std::to_string(place.second));
            const auto it = hfe.tracks.find(place);
            ASSERT_NE(it, hfe.tracks.end());
            EXPECT_EQ(it->second.recording, track.recording);
            EXPECT_EQ(it->second.rate, track.rate);
            EXPECT_EQ(differenceOf(track, it->second.sectors, c.revolution - 1), "");
        }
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

// A sector that some revolution lacks is listed and counted wherever
// another has it: on track 1.0 the first revolution lacks record 3, the
// second 7, the third 11, so no revolution holds them all. (The track laid
// first, so that the others keep their places.)
TEST(VdtoolCapture, ASectorEveryRevolutionButOneHasIsShownAndKept) {
    Folder folder;
    media::Diskette twin = twinDiskette();
    media::layOutLoadedTrack(twin.tracks[{1, 0}]);
    ff::FluxOptions options;
    options.revolutions = 3;
    options.changeRevolution = [](unsigned revolution, media::Track& track) {
        if (track.cylinder != 1 || track.head != 0) return;
        const uint8_t lacking[] = {3, 7, 11};
        std::erase_if(track.sectors, [&](const media::Sector& s) { return s.r == lacking[revolution]; });
    };
    const std::string capture = writeCaptureWith(folder, "capture.scp", twin, options);
    const vdtest::Run info = runInProcess({"info", capture});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("    1    0  MFM 250k  2:1         1 9 2 10 3 11 4 12 5 13 6 14 7 15 8 16\n"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("3 good in 2 of 3 (-GG) 11 good in 2 of 3 (GG-) 7 good in 2 of 3 (G-G)\n"),
              std::string::npos)
        << info.out;
    const vdtest::Run convert = runInProcess({"convert", capture, folder.path("out.imd")});
    ASSERT_EQ(convert.code, 0) << convert.err;
    EXPECT_EQ(fixture::difference(twin, loaded(folder.path("out.imd"))), "");
    // A read whose analysis of the side met the first revolution copies 15
    // of its sectors and says which one it left out.
    const vdtest::Run read = runInProcess({"read", capture, folder.path("OUT.DSK")});
    EXPECT_NE(read.out.find("copied 179 of 180 sectors\n"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("left out (not found or no data): 1 (1.0.3)\n"), std::string::npos) << read.out;
}

// ImageDisk from a capture holds each track as the diskette has it, whatever
// its sectors' size (128-byte FM, 1024-byte MFM), and a track that repeats
// an ID (as some protected diskettes do) keeps both sectors with their own
// data, each its own first good copy: record 5 of track 1.0 is there twice,
// the first bad in the first revolution.
TEST(VdtoolCapture, ConvertKeepsEverySizeAndEverySectorOfARepeatedId) {
    Folder folder;
    fixture::Layout layout{.tracks = 3, .sectors = 5, .firstSector = 1, .sizeCode = 3, .recording = media::Recording::MFM};
    media::Diskette twin = fixture::makeDiskette(layout);
    layout.recording = media::Recording::FM;
    layout.sizeCode = 0;
    layout.sectors = 16;
    twin.tracks[{0, 0}] = fixture::makeTrack(layout, 0, 0);
    media::Track& repeated = twin.tracks[{1, 0}];
    repeated.sectors[1].r = 5;
    ff::FluxOptions options;
    options.revolutions = 3;
    options.jitterNs = 100;
    options.changeRevolution = [](unsigned revolution, media::Track& track) {
        if (track.cylinder == 1 && revolution == 0) track.sectors[1].state = media::SectorState::CrcError;
    };
    const std::string capture = writeCaptureWith(folder, "capture.scp", twin, options);
    const vdtest::Run run = runInProcess({"convert", capture, folder.path("out.imd")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fixture::difference(twin, loaded(folder.path("out.imd"))), "");
}

// A 40-track diskette captured on the even cylinders of an 80-track drive,
// read by a 1.2 MB drive stepping twice: track 1 is the capture's cylinder
// 2, whose record 5 was bad in the first revolution, and the summary tells
// of that cylinder's copies.
TEST(VdtoolCapture, ATrackReadByDoubleSteppingIsToldOfByItsOwnCylinder) {
    Folder folder;
    fixture::Layout layout{.tracks = 1, .sectors = 16, .firstSector = 1, .recording = media::Recording::MFM};
    media::Diskette diskette;
    for (uint8_t t = 0; t < 40; ++t) {
        media::Track track = fixture::makeTrack(layout, t, 0);
        track.cylinder = static_cast<uint8_t>(2 * t);
        diskette.tracks[{track.cylinder, 0}] = track;
    }
    ff::FluxOptions options;
    options.revolutions = 3;
    options.crcErrorRevolution = 0;
    options.crcErrorRecord = 5;
    options.crcErrorCylinder = 2;
    const std::string capture = writeCaptureWith(folder, "capture.scp", diskette, options);
    const vdtest::Run read = runInProcess({"read", "--drive-type=1200", "--tracks=40", capture, folder.path("OUT.DSK")});
    EXPECT_NE(read.out.find("copied 640 of 640 sectors\n"), std::string::npos) << read.out;
    // Stored from whichever good revolution the drive met: the second or the third.
    EXPECT_NE(read.out.find("not good in every revolution: 1.0.5 good in 2 of 3 (stored from revolution "),
              std::string::npos)
        << read.out;
    EXPECT_EQ(read.out.find("(stored from revolution 1)"), std::string::npos) << read.out;
}

// An ID whose CRC fails hides its sector from the controller: such a copy
// is not good in its revolution, and a sector that has no other is not
// stored as a sector that reads. Record 7 of track 1.0 has a bad ID in the
// first revolution only, record 9 of track 2.0 in all three.
TEST(VdtoolCapture, ACopyBehindABadIdIsNeverTakenAsGood) {
    Folder folder;
    media::Diskette twin = twinDiskette();
    ff::FluxOptions options;
    options.revolutions = 3;
    options.changeRevolution = [](unsigned revolution, media::Track& track) {
        for (media::Sector& s : track.sectors)
            if ((track.cylinder == 1 && track.head == 0 && s.r == 7 && revolution == 0) ||
                (track.cylinder == 2 && track.head == 0 && s.r == 9))
                s.idState = media::IdState::CrcError;
    };
    const std::string capture = writeCaptureWith(folder, "capture.scp", twin, options);
    const vdtest::Run info = runInProcess({"info", capture});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("7 good in 2 of 3 (-GG)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("9 good in 0 of 3 (---)"), std::string::npos) << info.out;
    const vdtest::Run convert = runInProcess({"convert", capture, folder.path("out.imd")});
    ASSERT_EQ(convert.code, 0) << convert.err;
    media::Diskette out = loaded(folder.path("out.imd"));
    const media::Sector* once = fixture::findSector(out, 1, 0, 7);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->state, media::SectorState::Good);
    EXPECT_TRUE(once->data == fixture::findSector(twin, 1, 0, 7)->data);
    const media::Sector* never = fixture::findSector(out, 2, 0, 9);
    ASSERT_TRUE(never);
    EXPECT_FALSE(never->hasData()) << "stored as a sector that reads";
    // HFE takes the revolution with the most good sectors: on track 1.0 the
    // second, whose record 7 the controller reads.
    const vdtest::Run hfe = runInProcess({"convert", capture, folder.path("out.hfe")});
    ASSERT_EQ(hfe.code, 0) << hfe.err;
    EXPECT_NE(hfe.out.find("revolution taken (the most good sectors): 1 on 11 sides 2 on 1 side\n"), std::string::npos)
        << hfe.out;
}

// A bad ID whose size byte went bad too names a sector of another size,
// which ImageDisk cannot record beside the track's: it is left out and
// named, the good copy of the sector kept, and the rest converts.
TEST(VdtoolCapture, ConvertLeavesOutABadIdOfAnotherSizeAndSaysSo) {
    Folder folder;
    const media::Diskette twin = twinDiskette();
    ff::FluxOptions options;
    options.revolutions = 3;
    options.changeRevolution = [](unsigned revolution, media::Track& track) {
        for (media::Sector& s : track.sectors)
            if (track.cylinder == 1 && track.head == 0 && s.r == 7 && revolution == 0) {
                s.idState = media::IdState::CrcError;
                s.n = 0;
                s.data.resize(media::sectorDataSize(0));
            }
    };
    const std::string capture = writeCaptureWith(folder, "capture.scp", twin, options);
    const vdtest::Run convert = runInProcess({"convert", capture, folder.path("out.imd")});
    EXPECT_EQ(convert.code, 6) << convert.err;
    EXPECT_NE(convert.out.find("left out (seen only behind an ID whose CRC fails, of another size than the "
                               "track's): 1.0.7\n"),
              std::string::npos)
        << convert.out;
    const media::Diskette out = loaded(folder.path("out.imd"));
    EXPECT_EQ(fixture::difference(twin, out), "");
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

// A high-density track of three turns whose second index pulse was lost (a
// revolution of two turns, each sector in it twice), or with one more 20 us
// after the second (a revolution with no sector in it), or with neither
// middle pulse (its only revolution three turns).
enum class IndexFault { Lost, Extra, NoTurn };
std::string writeIndexFault(const Folder& folder, const char* name, IndexFault fault) {
    const fixture::Layout layout = vdtest::nineSectorLayout(1, 1, media::RecordedRate::K500);
    media::flux::FluxTrack flux;
    std::string error;
    EXPECT_TRUE(ff::trackFlux(fixture::makeTrack(layout, 0, 0), ff::FluxOptions{}, flux, error)) << error;
    auto& index = flux.indexTimes;
    if (fault == IndexFault::Lost) index.erase(index.begin() + 1);
    if (fault == IndexFault::Extra) index.insert(index.begin() + 2, index[1] + 20'000);
    if (fault == IndexFault::NoTurn) index.erase(index.begin() + 1, index.begin() + 3);
    return folder.write(name, ff::writeScp({flux}));
}

// Such a revolution is left out with one warning line, and the track is
// read from the revolutions that are one turn each: every sector once.
TEST(VdtoolCapture, ARevolutionThatIsNotOneTurnIsLeftOutWithAWarning) {
    Folder folder;
    struct Case {
        const char* name;
        IndexFault fault;
        std::string warning;
        size_t revolutions;
    } cases[] = {
        {"an index pulse lost", IndexFault::Lost,
         "track 0.0: revolution 1 lasts 400 ms, not one turn of a drive (an index pulse lost); read without it", 1},
        {"an index pulse too many", IndexFault::Extra,
         "track 0.0: revolution 2 lasts 0 ms, not one turn of a drive (an index pulse the drive never gave); "
         "read without it",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string capture = writeIndexFault(folder, "fault.scp", c.fault);
        const vdtest::Run run = runInProcess({"convert", capture, folder.path("fault.imd")});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "vdtool convert: " + capture + ": warning: " + c.warning + "\n");
        const media::Diskette converted = loaded(folder.path("fault.imd"));
        ASSERT_EQ(converted.tracks.size(), 1u);
        EXPECT_EQ(converted.tracks.begin()->second.sectors.size(), 9u);
        media::flux::DecodedCapture decoded;
        std::string error;
        ASSERT_TRUE(media::flux::decodeCapture(capture, decoded, error)) << error;
        EXPECT_EQ(decoded.tracks.at(0).revolutions.size(), c.revolutions);
    }
}

// A stream file of 45 turns of a high-density track: each a turn, more
// cells all told than a side is read with.
std::string writeManyRevolutions(const Folder& folder) {
    const fixture::Layout layout = vdtest::nineSectorLayout(1, 1, media::RecordedRate::K500);
    ff::FluxOptions options;
    options.revolutions = 45;
    media::flux::FluxTrack flux;
    std::string error;
    EXPECT_TRUE(ff::trackFlux(fixture::makeTrack(layout, 0, 0), options, flux, error)) << error;
    return folder.write("many00.0.raw", ff::writeStream(flux));
}

TEST(VdtoolCapture, AFileWeCannotTakeIsOneLineAndExitTwo) {
    Folder folder;
    const std::string capture = writeCapture(folder, "capture.scp", twinDiskette());
    vdtest::Bytes broken = folder.read("capture.scp");
    broken[0x10] = 0xFF, broken[0x11] = 0xFF, broken[0x12] = 0xFF, broken[0x13] = 0x7F;  // track 0 far past the end
    const std::string bad = folder.write("bad.scp", broken);
    const std::string noTurn = writeIndexFault(folder, "noturn.scp", IndexFault::NoTurn);
    const std::string many = writeManyRevolutions(folder);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {"convert to an unknown kind", {"convert", capture, folder.path("out.dsk")}, "the name ends in neither"},
        {"convert of a broken capture", {"convert", bad, folder.path("out.imd")}, bad + ": invalid SCP capture at byte 16: "},
        {"info of a broken capture", {"info", bad}, bad + ": invalid SCP capture at byte 16: "},
        {"read of a broken capture", {"read", bad, folder.path("OUT.DSK")}, bad + ": invalid SCP capture at byte 16: "},
        {"convert to HFE of no turn", {"convert", noTurn, folder.path("out.hfe")},
         noTurn + ": track 0.0: no revolution is one turn: revolution 1 lasts 600 ms, not one turn of a drive (an "
                  "index pulse lost)"},
        {"read of no turn", {"read", noTurn, folder.path("OUT.DSK")}, noTurn + ": track 0.0: no revolution is one turn"},
        {"info of too many revolutions", {"info", many},
         many + ": track 0.0: 45 revolutions, more cells than the reader holds for one track side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vdtest::Run run = runInProcess(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        // Nothing written: IN OUT leaves no OUT.
        if (c.arguments.size() == 3) {
            EXPECT_FALSE(std::filesystem::exists(c.arguments[2]));
        }
    }
}

}  // namespace
