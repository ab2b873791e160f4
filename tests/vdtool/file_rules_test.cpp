// The files vdtool names: refused before the run when they are not theirs to
// write (one another, a FIFO, a folder, the wrong kind for the name, an image
// that exists), and, when written, written whole and in the kind the name says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include "tests/programs/support/virtual_disk_builder.h"
#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"

namespace {

using vdtest::Bytes;
using vdtest::Folder;
using vdtest::runBinary;
using vdtest::runInProcess;
namespace fs = std::filesystem;

constexpr uint8_t MFM = 0x80;

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : vdtest::linesOf(text))
        if (each == line) return true;
    return false;
}

fixture::Layout layout(uint8_t tracks, uint8_t sides) { return vdtest::nineSectorLayout(tracks, sides); }

// The folder of a case: a capture c.imd, a virtual disk d.dsk and an image
// old.imd exist; the case adds what it needs.
struct Refusal {
    const char* name;
    std::function<void(const Folder&)> setUp;
    std::vector<std::string> arguments;  // "@" stands for the folder
    std::string error;                   // a part of the one line on standard error
};

std::vector<std::string> inFolder(const std::vector<std::string>& words, const Folder& folder) {
    std::vector<std::string> out;
    for (std::string word : words) {
        const size_t at = word.find('@');
        if (at != std::string::npos) word.replace(at, 1, folder.path(""));
        out.push_back(word);
    }
    return out;
}

void nothing(const Folder&) {}

TEST(VdtoolFiles, WhatIsNotTheRunsToWriteIsRefusedBeforeTheRun) {
    const std::vector<Refusal> cases = {
        {"an image that exists", nothing, {"write", "@d.dsk", "@old.imd"}, "exists; 'vdtool write' makes a new"},
        {"an image named for no kind", nothing, {"write", "@d.dsk", "@out.td0"}, "ends in .imd (ImageDisk) or .hfe"},
        {"an HFE name over ImageDisk content",
         [](const Folder& f) { fs::copy_file(f.path("old.imd"), f.path("old.HFE")); },
         {"write", "--force", "@d.dsk", "@old.HFE"}, "holds an ImageDisk image, not the kind its name says"},
        {"a map named for no kind", nothing, {"read", "--map=@m.gif", "@c.imd", "@o.dsk"}, "neither in .svg"},
        {"map --png named .svg", nothing, {"map", "@d.dsk", "--png=@m.svg"}, "does not end in .png"},
        {"the report over the capture", nothing, {"read", "--report=@c.imd", "@c.imd", "@o.dsk"},
         "the report and the capture"},
        {"the report over the output by letter case", nothing, {"read", "--report=@O.DSK", "@c.imd", "@o.dsk"},
         "are one file"},
        {"the report through a link to the input",
         [](const Folder& f) { fs::create_symlink(f.path("d.dsk"), f.path("r.json")); },
         {"write", "--report=@r.json", "@d.dsk", "@n.imd"}, "the report and the virtual disk"},
        {"the map as a hard link of the capture",
         [](const Folder& f) { fs::create_hard_link(f.path("c.imd"), f.path("m.svg")); },
         {"read", "--map=@m.svg", "@c.imd", "@o.dsk"}, "the map and the capture"},
        {"the report and the map one file", nothing, {"read", "--report=@x.svg", "--map=@x.svg", "@c.imd", "@o.dsk"},
         "the map and the report"},
        {"the virtual disk written over the capture", nothing, {"read", "@c.imd", "@./c.imd"}, "are one file"},
        {"a picture over the file drawn", [](const Folder& f) { fs::copy_file(f.path("d.dsk"), f.path("d.svg")); },
         {"map", "@d.svg", "--svg=@sub/../d.svg"}, "the SVG picture and the file drawn"},
        {"the SVG and the PNG picture one",
         [](const Folder& f) {
             f.write("p.svg", {});
             fs::create_hard_link(f.path("p.svg"), f.path("p.png"));
         },
         {"map", "@old.imd", "--svg=@p.svg", "--png=@p.png"}, "the PNG picture and the SVG picture"},
        {"a FIFO as the capture", [](const Folder& f) { mkfifo(f.path("f.imd").c_str(), 0600); },
         {"read", "@f.imd", "@o.dsk"}, "a FIFO, not a regular file (the capture)"},
        {"a FIFO as the report", [](const Folder& f) { mkfifo(f.path("f.json").c_str(), 0600); },
         {"read", "--report=@f.json", "@c.imd", "@o.dsk"}, "a FIFO, not a regular file (the report)"},
        {"a FIFO checked", [](const Folder& f) { mkfifo(f.path("f.dsk").c_str(), 0600); }, {"check", "@f.dsk"},
         "not a regular file"},
        {"a folder as the virtual disk written", [](const Folder& f) { fs::create_directory(f.path("o.dsk")); },
         {"read", "@c.imd", "@o.dsk"}, "a folder, not a regular file (the virtual disk written)"},
        {"a device as the report", nothing, {"read", "--report=/dev/null", "@c.imd", "@o.dsk"},
         "/dev/null: a device, not a regular file (the report)"},
        {"a virtual disk larger than any", [](const Folder& f) { fs::resize_file(f.path("d.dsk"), 3ull << 30); },
         {"write", "@d.dsk", "@n.imd"}, "more than any virtual disk (816896 bytes at most)"},
        {"merge: the report over an input", nothing, {"merge", "--report=@d.dsk", "@d.dsk", "@c.imd", "@m.dsk"},
         "the report and an input"},
        {"merge: a map named for no kind", nothing, {"merge", "--map=@m.jpg", "@d.dsk", "@c.imd", "@m.dsk"},
         "neither in .svg"},
        {"a file larger than any, shown", [](const Folder& f) { fs::resize_file(f.path("d.dsk"), 3ull << 30); },
         {"info", "@d.dsk"}, "more than any diskette image holds"},
        {"an option given twice", nothing, {"read", "--sides=1", "--sides=2", "@c.imd", "@o.dsk"},
         "option '--sides' given already"},
        {"a flag given twice", nothing, {"write", "--force", "--force", "@d.dsk", "@n.imd"},
         "option '--force' given already"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        folder.writeImage("c.imd", fixture::makeDiskette(layout(2, 1)));
        folder.writeImage("old.imd", fixture::makeDiskette(layout(3, 1)));
        folder.write("d.dsk", fake::buildVirtualDisk({{0, 1, MFM}, {0, 2, MFM}}));
        c.setUp(folder);
        const Bytes capture = folder.read("c.imd"), disk = folder.read("old.imd");
        const vdtest::Run run = runInProcess(inFolder(c.arguments, folder));
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        EXPECT_EQ(vdtest::linesOf(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Nothing was written: no output made, the files there as they were.
        EXPECT_FALSE(fs::exists(folder.path("n.imd")));
        EXPECT_FALSE(fs::is_regular_file(folder.path("o.dsk")));
        EXPECT_TRUE(folder.read("c.imd") == capture);
        EXPECT_TRUE(folder.read("old.imd") == disk);
    }
}

// The tracks of an image that hold sectors, as cylinder.head.
std::vector<std::string> recordedTracks(const std::string& path) {
    media::Diskette diskette;
    std::string error;
    EXPECT_TRUE(fixture::readImd(path, diskette, error)) << error;
    std::vector<std::string> tracks;
    for (const auto& [place, track] : diskette.tracks)
        if (!track.sectors.empty()) tracks.push_back(std::to_string(place.first) + "." + std::to_string(place.second));
    return tracks;
}

TEST(VdtoolFiles, ForceReplacesAnExistingImageWholeNeverMixed) {
    Folder folder;
    const std::string old = folder.writeImage("old.imd", fixture::makeDiskette(layout(40, 2)));
    const std::string disk = folder.write("d.dsk", fake::buildVirtualDisk({{0, 1, MFM}, {0, 2, MFM}, {1, 1, MFM}}));
    const vdtest::Run run = runInProcess({"write", "--force", "--no-verify", disk, old});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(recordedTracks(old), (std::vector<std::string>{"0.0", "1.0"}));
}

TEST(VdtoolFiles, ForceKeepsAWriteProtectedImage) {
    Folder folder;
    media::Diskette protectedDiskette = fixture::makeDiskette(layout(2, 1));
    protectedDiskette.writeProtected = true;
    const std::string image = folder.writeHfe("p.hfe", protectedDiskette);
    const Bytes before = folder.read("p.hfe");
    const std::string disk = folder.write("d.dsk", fake::buildVirtualDisk({{0, 1, MFM}, {90, 1, MFM}}));
    const vdtest::Run run = runInProcess({"write", "--force", disk, image});
    EXPECT_EQ(run.code, 5) << run.out << run.err;
    EXPECT_NE(run.out.find("Diskette write protected."), std::string::npos) << run.out;
    EXPECT_TRUE(folder.read("p.hfe") == before);
}

TEST(VdtoolFiles, AnOutputIsWrittenInTheKindItsNameSays) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(layout(2, 1)));
    const std::string disk = folder.write("d.dsk", fake::buildVirtualDisk({{0, 1, MFM}}));
    ASSERT_EQ(runBinary({"read", "--map=" + folder.path("m.PNG"), capture, folder.path("o.dsk")}).code, 0);
    ASSERT_EQ(runInProcess({"read", "--map=" + folder.path("m.svg"), capture, folder.path("p.dsk")}).code, 0);
    ASSERT_EQ(runInProcess({"write", "--no-verify", disk, folder.path("w.HFE")}).code, 0);
    ASSERT_EQ(runInProcess({"write", "--no-verify", disk, folder.path("w.Imd")}).code, 0);
    const auto startsWith = [&folder](const char* name, const std::string& signature) {
        const Bytes bytes = folder.read(name);
        return std::string(bytes.begin(), bytes.begin() + std::min(bytes.size(), signature.size())) == signature;
    };
    EXPECT_TRUE(startsWith("m.PNG", "\x89PNG"));
    EXPECT_TRUE(startsWith("m.svg", "<?xml"));
    EXPECT_TRUE(startsWith("w.HFE", "HXCPICFE"));
    EXPECT_TRUE(startsWith("w.Imd", "IMD "));
}

TEST(VdtoolFiles, AFortyTrackDisketteOnEvenCylindersIsReadDoubleStepped) {
    Folder folder;
    const media::Diskette forty = fixture::makeDiskette(layout(40, 2));
    media::Diskette stepped;
    stepped.tpi = media::TrackDensity::Tpi96;
    // The IDs keep their tracks 0 to 39; the head finds them on cylinders 0 to 78.
    for (const auto& [place, track] : forty.tracks) {
        media::Track& moved = stepped.tracks[{place.first * 2, place.second}] = track;
        moved.cylinder = static_cast<uint8_t>(place.first * 2);
    }
    const std::string direct = folder.writeImage("forty.imd", forty);
    const std::string wide = folder.writeImage("stepped.imd", stepped);
    const vdtest::Run fromForty = runInProcess({"read", direct, folder.path("forty.dsk")});
    const vdtest::Run fromStepped = runInProcess({"read", "--report=" + folder.path("r.json"), wide,
                                                  folder.path("stepped.dsk")});
    EXPECT_EQ(fromStepped.code, 0) << fromStepped.out << fromStepped.err;
    EXPECT_TRUE(hasLine(fromStepped.out, "sides stored: 80 (single density 0, double density 80)")) << fromStepped.out;
    EXPECT_TRUE(hasLine(fromStepped.out, "copied 720 of 720 sectors")) << fromStepped.out;
    EXPECT_TRUE(folder.read("stepped.dsk") == folder.read("forty.dsk")) << fromForty.out;
    const Bytes bytes = folder.read("r.json");
    const std::string report(bytes.begin(), bytes.end());
    EXPECT_NE(report.find("\"drive_type\":1200"), std::string::npos) << report.substr(0, 400);
}

// The binary through bash, `limits` before it (ulimit lines): the exit code,
// and standard error then standard output as they came.
vdtest::Run underLimits(const std::string& limits, const std::vector<std::string>& arguments) {
    std::string command = limits + "; exec '" VDTOOL_BINARY "'";
    for (const std::string& word : arguments) command += " '" + word + "'";
    vdtest::Run run;
    FILE* pipe = popen(("bash -c \"" + command + "\" 2>&1").c_str(), "r");
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A map or report that cannot be saved (the file size limit, a full file
// system) is said before the verdict, the verdict carries the code the run
// ends with, and no part of the file is left.
TEST(VdtoolFiles, AnOutputThatCannotBeSavedIsSaidBeforeTheVerdict) {
    Folder folder;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(layout(6, 1)));
    // 40 KiB: the virtual disk of six tracks (22 KiB) fits, the PNG picture does not.
    const vdtest::Run limited = underLimits("trap '' XFSZ; ulimit -f 40",
                                            {"read", "--map=" + folder.path("m.png"), capture, folder.path("o.dsk")});
    struct Row {
        const char* name;
        vdtest::Run run;
        bool fileLeft;  // the output, or a temporary file beside it
    };
    const auto anyLeft = [](const std::string& folder, const std::string& name) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            if (file == name || file.rfind(".vdtools-", 0) == 0) return true;
        }
        return false;
    };
    std::vector<Row> rows = {{"the file size limit", limited, anyLeft(folder.path(""), "m.png")}};
    // One page of tmpfs: the report of six tracks does not fit.
    const std::string small = folder.path("small");
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=4k vdtool-test '" + small + "' 2>/dev/null").c_str()) == 0) {
        const vdtest::Run full = underLimits("true", {"read", "--report=" + small + "/r.json", capture, folder.path("p.dsk")});
        rows.push_back({"a full file system", full, anyLeft(small, "r.json")});
        if (std::system(("umount '" + small + "'").c_str()) != 0) ADD_FAILURE() << "umount " << small;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run.code, 2) << row.run.out;
        const size_t said = row.run.out.find(": cannot save"), verdict = row.run.out.find("result: ");
        ASSERT_NE(said, std::string::npos) << row.run.out;
        EXPECT_LT(said, verdict) << row.run.out;
        EXPECT_NE(row.run.out.find("(exit code 2)", verdict), std::string::npos) << row.run.out;
        EXPECT_FALSE(row.fileLeft);
    }
}

TEST(VdtoolFiles, ForceCountsWhatItLetThroughAndNeverEndsClean) {
    Folder folder;
    std::vector<fake::Entry> entries = {{0, 1, MFM}, {0, 2, 0x00}, {80, 1, MFM}, {81, 1, MFM}};
    for (uint8_t r = 1; r <= 20; ++r) entries.push_back({2, r, MFM});
    const std::string disk = folder.write("odd.dsk", fake::buildVirtualDisk(entries));
    const vdtest::Run run = runInProcess({"write", "--force", "--no-verify", disk, folder.path("o.imd")});
    EXPECT_EQ(run.code, 6) << run.out << run.err;
    for (const char* line : {"sectors dropped, tracks above 79: 2", "sectors dropped, the 19th on a side and after: 2",
                             "sides of mixed density, written in one: 1"})
        EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
    EXPECT_EQ(run.out.find("every sector good"), std::string::npos) << run.out;
}

// Names are data: shown escaped, never as bytes a terminal obeys or a JSON reader rejects.
TEST(VdtoolFiles, NamesAreEscapedInCheckAndInTheReport) {
    Folder folder;
    const std::string disk = folder.write("a\x1b[2J\xff.dsk", fake::buildVirtualDisk({{0, 1, MFM}}));
    const vdtest::Run check = runInProcess({"check", disk});
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos) << check.out;
    const std::string capture = folder.writeImage("c.imd", fixture::makeDiskette(layout(2, 1)));
    const vdtest::Run read =
        runInProcess({"read", "--report=" + folder.path("r.json"), capture, folder.path("o\xff\xfe.dsk")});
    EXPECT_EQ(read.code, 0) << read.err;
    const Bytes report = folder.read("r.json");
    EXPECT_EQ(std::find(report.begin(), report.end(), 0xFF), report.end());
}

// An ImageDisk file of 120 KB whose compressed 8 KiB sectors a load makes
// 320 MiB of: one line and exit code 2 under a limit, never an abort.
TEST(VdtoolFiles, MemoryThatRunsOutIsOneLine) {
    constexpr unsigned LIMIT_KILOBYTES = 128 << 10;
    const std::string limit = "ulimit -v " + std::to_string(LIMIT_KILOBYTES);
    if (underLimits(limit, {"--version"}).code != 0)
        GTEST_SKIP() << "this build of vdtool cannot start within the limit (a sanitizer's shadow memory)";
    constexpr uint8_t CYLINDERS = 80, SECTORS = 255, MODE_MFM_250K = 5, SIZE_CODE_8K = 6, COMPRESSED = 2;
    const std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1a";
    Bytes image(header.begin(), header.end());
    for (uint8_t c = 0; c < CYLINDERS; ++c)
        for (uint8_t h = 0; h < 2; ++h) {
            image.insert(image.end(), {MODE_MFM_250K, c, h, SECTORS, SIZE_CODE_8K});
            for (unsigned r = 1; r <= SECTORS; ++r) image.push_back(static_cast<uint8_t>(r));
            for (unsigned r = 1; r <= SECTORS; ++r) image.insert(image.end(), {COMPRESSED, 0xE5});
        }
    Folder folder;
    const std::string bomb = folder.write("bomb.imd", image);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", bomb}, {"read", bomb, folder.path("o.dsk")}}) {
        const vdtest::Run run = underLimits(limit, arguments);
        EXPECT_EQ(run.code, 2) << arguments.front() << ": " << run.out;
        EXPECT_EQ(run.out, "vdtool: out of memory\n");
    }
    EXPECT_FALSE(fs::exists(folder.path("o.dsk")));
}

}  // namespace
