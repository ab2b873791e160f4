// VDREAD.COM and VDWRITE.COM on a PC that nobody here wrote.
//
// Everything the DOS programs say to the floppy controller, the DMA channel
// and the BIOS is otherwise checked against our own simulated PC only,
// written from the same understanding as the programs. Here they run under
// QEMU (its floppy controller, i8257 DMA, i8259, i8254 and SeaBIOS) through
// qemurun, on raw images built from the fixture builder's layouts, so that
// what a run must give follows from the layout. Each run is made on the
// simulated PC as well, and the two controller conversations are compared
// row by row: a difference in what we send, or in how our PC answers where
// QEMU's controller models the same thing, fails as a row and not only as
// wrong data.
//
// QEMU's controller has no FM, no deleted marks, no interleave, no CRC
// errors and no timing; those stay with the simulated PC's own tests. The
// group is skipped where QEMU is not installed, except in CI, where that
// fails it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "demo/side_compare.h"
#include "media/imd.h"
#include "tests/e2e/runner.h"
#include "tests/qemu/conversation_compare.h"
#include "tests/qemu/layouts.h"
#include "tools/fdc_log/conversation.h"
#include "tools/fixture/fixture.h"
#include "tools/qemurun/raw_image.h"

#ifndef VD_QEMU_PROBE
#define VD_QEMU_PROBE ""
#endif

namespace {

namespace fs = std::filesystem;
using e2e::Build;
using e2e::Program;
using fixture::dsk::VirtualDisk;

const char* const QEMU_PROGRAM = "qemu-system-i386";
const std::string DONE = " -- Done.\r\n";
const std::string READ_ERROR = "-- read error!\r\n";
const std::string WRITE_ERROR = "-- write error!\r\n";
const std::string PROMPT = "Abort, Retry, Ignore, or Continuous? ";
const std::string WARNING = "Warning!  May not have found all sectors on track.";
const std::string OTHER_SIZE = "Warning!  Sectors not of 256 bytes left out.";
const std::string WRITE_PROTECTED = "Diskette write protected.";
// How a run ended (shared/exit_codes.h's names), written out so that a wrong
// shared value still fails.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_ABORTED = 3;  // the answer A, or the input ended at the prompt
constexpr int EXIT_WRITE_PROTECTED = 5;
constexpr int EXIT_CONSOLE_BREAK = 130;
constexpr uint8_t BLANK = 0x00;   // what a new raw image holds
constexpr uint8_t FILLER = 0xE5;  // the second half of each slot of a built image
constexpr char IMAGE[] = "disk.img";
constexpr char SIM_IMAGE[] = "disk.imd";
constexpr char SOURCE_DISK[] = "SOURCE.DSK";
constexpr char PORT_LOG[] = "ports.log";

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The end of a console, for failure messages: a whole run is thousands of lines.
std::string shown(const std::string& console) {
    constexpr size_t SHOWN = 600;
    return console.size() <= SHOWN ? console : "..." + console.substr(console.size() - SHOWN);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(fixture::dsk::readFile(path.string(), bytes, error)) << error;
    return bytes;
}

VirtualDisk virtualDiskOf(const fs::path& path) { return fixture::dsk::decode(bytesOf(path)); }

// A host option that puts `image` into drive A:.
std::string driveA(const std::string& image) { return "--drive=A:" + image; }

rawimage::Geometry geometryOf(const fixture::Layout& layout) {
    rawimage::Geometry geometry{};
    std::string reason;
    EXPECT_TRUE(rawimage::representable(layout, geometry, reason)) << reason;
    return geometry;
}

using qemulayout::standard;

// What the row comparison knows of the image QEMU held.
qemucmp::Geometry comparedGeometry(const fixture::Layout& layout) { return {layout.sectors, layout.sizeCode}; }

// QEMU takes each standard size one way (raw_image.h).
const fixture::Layout K180 = standard(40, 1, 9, media::RecordedRate::K300, 3);
const fixture::Layout K360 = standard(40, 2, 9, media::RecordedRate::K300, 5);
const fixture::Layout K720 = standard(80, 2, 9, media::RecordedRate::K250, 7);
const fixture::Layout M144 = standard(80, 2, 18, media::RecordedRate::K500, 9);

// QEMU serves a 180 or 360 KB image at 300 kbit/s in what it models as a
// 1.2 MB drive, so the 40-track cases run in a 1.2 MB drive (type 1) on both
// PCs, as QEMU's hardware is: the programs choose 300 kbit/s and double-step,
// seeking track t on cylinder 2t. (A 360 KB drive, type 0, is read at
// 250 kbit/s, which QEMU refuses for that image size.) QEMU has no
// double-stepping model, and answers two rows its own way, which the
// comparison allows: a SEEK past its cylinder 39 is ignored, so SENSE
// INTERRUPT STATUS names the cylinder the head stayed on; and the first data
// command on each track seeks implicitly to its C (the track), with SE in
// ST0. The simulated drive lays track t under cylinder 2t, as a real one does.
constexpr char K40_TYPE[] = "1";
const std::string K40_DRIVE = std::string("--type=A:") + K40_TYPE;

struct Runs {
    e2e::Outcome qemu, sim;
    fs::path qemuFolder, simFolder;
    std::vector<fdclog::Exchange> qemuRows, simRows;
};

std::vector<fdclog::Exchange> conversationOf(const fs::path& log) {
    std::string text, error;
    std::vector<fdclog::PortAccess> accesses;
    EXPECT_TRUE(fdclog::readTextFile(log.string(), text, error) && fdclog::parsePortLog(text, accesses, error))
        << error;
    return fdclog::decodeConversation(accesses);
}

class QemuRun : public testing::Test {
protected:
    void SetUp() override {
        if (!onPath(QEMU_PROGRAM)) {
            if (inCi()) FAIL() << QEMU_PROGRAM << " is not installed; .ci/run installs qemu-system-x86";
            GTEST_SKIP() << QEMU_PROGRAM << " is not installed: the programs are not tried on QEMU";
        }
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '-');
        root_ = fs::temp_directory_path() / ("vd-qemu-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(root_);
        fs::create_directories(qemuFolder());
        fs::create_directories(simFolder());
    }

    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root_);
    }

    fs::path qemuFolder() const { return root_ / "qemu"; }
    fs::path simFolder() const { return root_ / "sim"; }

    void putRaw(const std::string& name, const std::vector<uint8_t>& image) {
        std::string error;
        ASSERT_FALSE(image.empty()) << "not a layout a raw image holds";
        ASSERT_TRUE(rawimage::writeImage((qemuFolder() / name).string(), image, error)) << error;
    }

    void putImd(const std::string& name, const fixture::Layout& layout) {
        std::string error;
        ASSERT_TRUE(fixture::writeImd((simFolder() / name).string(), fixture::makeDiskette(layout), error))
            << error;
    }

    // The same virtual disk file in both folders.
    void putDisk(const std::string& name, const VirtualDisk& disk) {
        std::string error;
        for (const fs::path& folder : {qemuFolder(), simFolder()}) {
            ASSERT_TRUE(fixture::dsk::writeFile((folder / name).string(), fixture::dsk::encode(disk), error))
                << error;
        }
    }

    // The same program, tail and input on both PCs, each logging its ports.
    Runs runBoth(Program program, const std::vector<std::string>& qemuOptions,
                 const std::vector<std::string>& simOptions, const std::string& tail,
                 const std::string& input = "", const std::string& dosProgram = "") {
        Runs runs;
        runs.qemuFolder = qemuFolder();
        runs.simFolder = simFolder();
        const std::string portLog = std::string("--port-log=") + PORT_LOG;
        struct Side {
            Build build;
            const std::vector<std::string>& options;
            fs::path folder;
            e2e::Outcome& outcome;
        };
        for (Side side : {Side{Build::Qemu, qemuOptions, qemuFolder(), runs.qemu},
                          Side{Build::Dos, simOptions, simFolder(), runs.sim}}) {
            std::vector<std::string> options = side.options;
            options.push_back(portLog);
            e2e::Invocation run = e2e::invocationOf(program, options, tail, input);
            run.folder = side.folder.string();
            run.dosProgram = dosProgram;
            side.outcome = e2e::run(run, side.build);
            EXPECT_FALSE(side.outcome.timedOut) << e2e::commandLine(run, side.build);
            EXPECT_NE(side.outcome.exitCode, -1) << e2e::commandLine(run, side.build) << side.outcome.errors;
        }
        runs.qemuRows = conversationOf(qemuFolder() / PORT_LOG);
        runs.simRows = conversationOf(simFolder() / PORT_LOG);
        return runs;
    }

    // The conversations agree row by row where QEMU models the same thing.
    static void expectSameConversation(const Runs& runs, const qemucmp::Geometry& geometry = {}) {
        qemucmp::Comparison comparison = qemucmp::compare(runs.qemuRows, runs.simRows, geometry);
        std::cout << "conversation, QEMU beside the simulated PC:\n" << comparison.report();
        EXPECT_TRUE(comparison.agrees()) << comparison.report();
    }

    // Where QEMU does not model what happens, the rows are shown, not judged.
    static void showConversation(const Runs& runs, const char* why) {
        std::cout << "conversation not compared (" << why << "):\n"
                  << qemucmp::compare(runs.qemuRows, runs.simRows).report();
    }

private:
    fs::path root_;
};

// ---- The command line and file errors: no diskette involved -----------

struct CommandCase {
    const char* name;
    Program program;
    std::string tail;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLines : public QemuRun, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLines, GiveWhatTheSimulatedPcGives) {
    const CommandCase& c = GetParam();
    Runs runs = runBoth(c.program, {}, {}, c.tail);
    EXPECT_EQ(runs.qemu.exitCode, runs.sim.exitCode) << runs.qemu.errors;
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
    EXPECT_EQ(runs.qemu.errors, "");
    expectSameConversation(runs);
}

INSTANTIATE_TEST_SUITE_P(Qemu, CommandLines,
                         testing::Values(CommandCase{"read_usage", Program::Reader, ""},
                                         CommandCase{"write_usage", Program::Writer, "/H"},
                                         CommandCase{"write_missing_file", Program::Writer, "MISSING"},
                                         CommandCase{"read_cannot_create", Program::Reader, "NODIR\\DISK"},
                                         CommandCase{"rom_missing_program_file", Program::Reader, "/R EMUL.EXE"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Whole diskettes read and written ----------------------------------

struct DiskCase {
    const char* name;
    fixture::Layout layout;
    const char* type;  // the DOS device type both PCs report
    std::string tail;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class WholeDiskReads : public QemuRun, public testing::WithParamInterface<DiskCase> {};

// QEMU's controller serves a raw image's sectors as 512-byte ones (its READ
// ID always gives N = 02), which the virtual disk cannot hold: under QEMU
// every side is analysed and left out with the warning, and the file holds
// no sector. The simulated PC reads the same layout's 256-byte sectors whole.
// The conversations part at the first analysis: each side's rows are held to
// its own controller's rule, and the simulated PC's reads pass only as one
// good read of each sector its own READ IDs named.
TEST_P(WholeDiskReads, LeaveOutQemusSectorsAndGiveEverySectorOfTheSimulatedDiskette) {
    const DiskCase& c = GetParam();
    putRaw(IMAGE, rawimage::build(c.layout, FILLER));
    putImd(SIM_IMAGE, c.layout);
    const std::string type = std::string("--type=A:") + c.type;
    Runs runs = runBoth(Program::Reader, {driveA(IMAGE), type, "--trace=trace.txt"},
                        {driveA(SIM_IMAGE), type}, c.tail);
    ASSERT_EQ(runs.qemu.exitCode, 0) << runs.qemu.errors;
    EXPECT_NE(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_EQ(count(runs.qemu.console, READ_ERROR), 0u);
    std::string trace, error;
    EXPECT_TRUE(fdclog::readTextFile((runs.qemuFolder / "trace.txt").string(), trace, error)) << error;
    EXPECT_EQ(trace, fdclog::describe(runs.qemuRows)) << "--trace writes the conversation of --port-log";
    EXPECT_EQ(count(runs.qemu.console, OTHER_SIZE), unsigned(c.layout.tracks) * c.layout.sides)
        << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(WARNING), std::string::npos);
    EXPECT_TRUE(virtualDiskOf(runs.qemuFolder / "COPY.DSK").entries.empty());
    ASSERT_EQ(runs.sim.exitCode, 0) << runs.sim.errors;
    const VirtualDisk whole = fixture::dsk::fromDiskette(fixture::makeDiskette(c.layout));
    EXPECT_EQ(sidecmp::difference(whole, virtualDiskOf(runs.simFolder / "COPY.DSK"), {}), "");
    expectSameConversation(runs, comparedGeometry(c.layout));
}

INSTANTIATE_TEST_SUITE_P(Qemu, WholeDiskReads,
                         testing::Values(DiskCase{"k180_40_tracks_one_side", K180, K40_TYPE, "COPY"},
                                         DiskCase{"k360_40_tracks_two_sides", K360, K40_TYPE, "/2 COPY"},
                                         DiskCase{"k720_80_tracks_two_sides", K720, "2", "COPY"}),
                         [](const auto& info) { return std::string(info.param.name); });

class WholeDiskWrites : public QemuRun, public testing::WithParamInterface<DiskCase> {};

// The virtual disk of a layout written onto a blank image: every slot holds
// its sector's data in its first half, and its second half as it was.
TEST_P(WholeDiskWrites, PutEverySectorInItsSlot) {
    const DiskCase& c = GetParam();
    const rawimage::Geometry geometry = geometryOf(c.layout);
    putRaw(IMAGE, rawimage::blank(geometry, BLANK));
    putDisk(SOURCE_DISK, fixture::dsk::fromDiskette(fixture::makeDiskette(c.layout)));
    const std::string type = std::string("--type=A:") + c.type;
    Runs runs = runBoth(Program::Writer, {driveA(IMAGE), type},
                        {driveA(SIM_IMAGE), type}, c.tail);
    ASSERT_EQ(runs.qemu.exitCode, 0) << runs.qemu.errors;
    EXPECT_NE(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_EQ(count(runs.qemu.console, WRITE_ERROR), 0u);
    std::vector<uint8_t> image = bytesOf(runs.qemuFolder / IMAGE);
    EXPECT_EQ(fixture::difference(fixture::makeDiskette(c.layout), rawimage::diskette(image, c.layout)), "");
    EXPECT_EQ(rawimage::slotTailDifference(image, geometry, BLANK), "");
    expectSameConversation(runs, comparedGeometry(c.layout));
}

INSTANTIATE_TEST_SUITE_P(
    Qemu, WholeDiskWrites,
    testing::Values(DiskCase{"k360_40_tracks_two_sides",
                             standard(40, 2, 9, media::RecordedRate::K300, 11, media::Recording::MFM), K40_TYPE,
                             "SOURCE"},
                    DiskCase{"k720_80_tracks_two_sides",
                             standard(80, 2, 9, media::RecordedRate::K250, 13, media::Recording::MFM), "2", "SOURCE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-only image is a write-protected diskette: VDWRITE stops before it
// formats anything, and the image stays as it was.
TEST_F(QemuRun, WriteProtectedDisketteIsLeftAlone) {
    std::vector<uint8_t> before = rawimage::build(K360, FILLER);
    putRaw(IMAGE, before);
    putImd(SIM_IMAGE, K360);
    putDisk(SOURCE_DISK, fixture::dsk::fromDiskette(fixture::makeDiskette(K360)));
    Runs runs = runBoth(Program::Writer, {driveA(IMAGE), K40_DRIVE, "--protect=A"},
                        {driveA(SIM_IMAGE), K40_DRIVE, "--protect=A"}, "SOURCE");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_WRITE_PROTECTED) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, EXIT_WRITE_PROTECTED) << runs.sim.errors;
    EXPECT_NE(runs.qemu.console.find(WRITE_PROTECTED), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_TRUE(bytesOf(runs.qemuFolder / IMAGE) == before);
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
    expectSameConversation(runs, comparedGeometry(K360));
}

// ---- Data rates QEMU's controller does not read ------------------------

struct AnswerCase {
    const char* name;
    std::string input;
    size_t prompts;     // prompts printed
    size_t readErrors;  // "-- read error!" lines
    bool done;          // the run ends with " -- Done."
    int exitCode;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class RateMismatch : public QemuRun, public testing::WithParamInterface<AnswerCase> {};

// A 360 KB image (300 kbit/s) in a drive reported as 3.5-inch (type 2:
// 250 kbit/s, 80 tracks, two sides): every command fails, the analysis
// reports a read error, and each answer does what it says. Nothing is read,
// so the file holds no sector. The simulated PC's counterpart is a diskette
// its drive cannot read at the drive's rate (recorded at 500 kbit/s): the
// programs must do there exactly what they do under QEMU.
TEST_P(RateMismatch, EachAnswerDoesWhatItSays) {
    const AnswerCase& c = GetParam();
    putRaw(IMAGE, rawimage::build(K360, FILLER));
    fixture::Layout unreadable = K360;
    unreadable.rate = media::RecordedRate::K500;
    putImd(SIM_IMAGE, unreadable);
    Runs runs = runBoth(Program::Reader, {driveA(IMAGE), "--type=A:2"},
                        {driveA(SIM_IMAGE), "--type=A:2"}, "COPY", c.input);
    EXPECT_EQ(runs.qemu.exitCode, c.exitCode) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, c.exitCode) << runs.sim.errors;
    EXPECT_EQ(count(runs.qemu.console, PROMPT), c.prompts) << shown(runs.qemu.console);
    EXPECT_EQ(count(runs.qemu.console, READ_ERROR), c.readErrors) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE) != std::string::npos, c.done) << shown(runs.qemu.console);
    EXPECT_TRUE(virtualDiskOf(runs.qemuFolder / "COPY.DSK").entries.empty());
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
    EXPECT_TRUE(bytesOf(runs.qemuFolder / "COPY.DSK") == bytesOf(runs.simFolder / "COPY.DSK"));
    expectSameConversation(runs, comparedGeometry(K360));
}

// A: the end at once. R: the analysis again, which fails again; the input
// has ended, which answers A. I: the side is passed over and the next one
// fails in turn, and the input's end answers A. C: the analysis of every
// side (80 tracks, two sides) fails without a prompt.
INSTANTIATE_TEST_SUITE_P(Qemu, RateMismatch,
                         testing::Values(AnswerCase{"abort", "A", 1, 1, false, EXIT_ABORTED},
                                         AnswerCase{"retry", "R", 2, 2, false, EXIT_ABORTED},
                                         AnswerCase{"ignore", "I", 2, 2, false, EXIT_ABORTED},
                                         AnswerCase{"continuous", "C", 1, 160, true, EXIT_DONE}),
                         [](const auto& info) { return std::string(info.param.name); });

bool everyCommandFailed(const std::vector<fdclog::Exchange>& rows) {
    constexpr uint8_t ABNORMAL = 0x40;
    constexpr uint8_t MISSING_ADDRESS_MARK = 0x01;
    for (const fdclog::Exchange& e : rows) {
        const std::string name = fdclog::commandName(e);
        if (name != "READ DATA" && name != "READ ID" && name != "WRITE DATA") continue;
        if (e.result.size() < 2 || (e.result[0] & 0xC0) != ABNORMAL || e.result[1] != MISSING_ADDRESS_MARK) {
            return false;
        }
    }
    return true;
}

// A 1.44 MB image is read at 500 kbit/s, which the programs never choose:
// every read fails, in a drive of type 7 as in any other.
TEST_F(QemuRun, HighDensityImageFailsEveryRead) {
    putRaw(IMAGE, rawimage::build(M144, FILLER));
    putImd(SIM_IMAGE, M144);
    Runs runs = runBoth(Program::Reader, {driveA(IMAGE), "--type=A:7"},
                        {driveA(SIM_IMAGE), "--type=A:7"}, "COPY", "C");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_DONE) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, EXIT_DONE) << runs.sim.errors;
    EXPECT_EQ(count(runs.qemu.console, READ_ERROR), 160u) << shown(runs.qemu.console);  // every side's analysis
    EXPECT_TRUE(virtualDiskOf(runs.qemuFolder / "COPY.DSK").entries.empty());
    EXPECT_TRUE(everyCommandFailed(runs.qemuRows)) << fdclog::describe(runs.qemuRows);
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
    expectSameConversation(runs, comparedGeometry(M144));
}

// Written: QEMU's FORMAT A TRACK ends normally at any rate, but every
// WRITE DATA then fails, and the image keeps nothing. A real drive (and the
// simulated one) formats the track at the rate the program chose and then
// writes it, so the conversations part after the first format.
TEST_F(QemuRun, HighDensityImageTakesNoWrite) {
    const rawimage::Geometry geometry = geometryOf(M144);
    putRaw(IMAGE, rawimage::blank(geometry, BLANK));
    putImd(SIM_IMAGE, M144);
    putDisk(SOURCE_DISK, fixture::dsk::fromDiskette(fixture::makeDiskette(K360)));
    Runs runs = runBoth(Program::Writer, {driveA(IMAGE), "--type=A:7"},
                        {driveA(SIM_IMAGE), "--type=A:7"}, "SOURCE");
    // The write error's prompt meets the input's end, which answers A.
    EXPECT_EQ(runs.qemu.exitCode, EXIT_ABORTED) << runs.qemu.errors;
    EXPECT_NE(runs.qemu.console.find(WRITE_ERROR), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_TRUE(bytesOf(runs.qemuFolder / IMAGE) == rawimage::blank(geometry, BLANK));
    EXPECT_TRUE(everyCommandFailed(runs.qemuRows)) << fdclog::describe(runs.qemuRows);
    showConversation(runs, "QEMU keeps an image's data rate whatever rate a track is formatted at");
}

// ---- A drive without a diskette ----------------------------------------

// QEMU ends every command at once where our drive never ends one, so the
// conversations part at the first READ DATA; what counts is that no
// program takes good data or a good write from an empty drive. QEMU ends
// READ DATA there abnormally with no bit in ST1 or ST2, which the layer
// takes for a sector not found; our drive's command times out. Either way
// the analysis reports a read error, and the same console follows. Drive B:
// is the empty one here, beside an A: that holds a diskette.
TEST_F(QemuRun, EmptyDriveGivesAReadError) {
    putRaw(IMAGE, rawimage::build(K180, FILLER));
    putImd(SIM_IMAGE, K180);
    Runs runs = runBoth(Program::Reader, {driveA(IMAGE), K40_DRIVE},
                        {driveA(SIM_IMAGE), K40_DRIVE}, "b: COPY", "A");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_ABORTED) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, EXIT_ABORTED) << runs.sim.errors;
    EXPECT_NE(runs.qemu.console.find(READ_ERROR), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
    EXPECT_TRUE(virtualDiskOf(runs.qemuFolder / "COPY.DSK").entries.empty());
    showConversation(runs, "QEMU ends a command at once on an empty drive; ours never ends it");
}

// QEMU's SENSE DRIVE STATUS reports an empty drive as write-protected, so
// VDWRITE says so; the simulated PC's format times out and it reports a
// write error, whose prompt meets the input's end. Neither reports the disk
// written.
TEST_F(QemuRun, EmptyDriveTakesNoWrite) {
    putDisk(SOURCE_DISK, fixture::dsk::fromDiskette(fixture::makeDiskette(K360)));
    Runs runs = runBoth(Program::Writer, {}, {}, "SOURCE");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_WRITE_PROTECTED) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, EXIT_ABORTED) << runs.sim.errors;
    EXPECT_NE(runs.qemu.console.find(WRITE_PROTECTED), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_NE(runs.sim.console.find(WRITE_ERROR), std::string::npos) << shown(runs.sim.console);
    EXPECT_EQ(runs.sim.console.find(DONE), std::string::npos);
    showConversation(runs, "QEMU ends a command at once on an empty drive; ours never ends it");
}

// ROM retrieval from an empty drive: QEMU ends each READ DATA at once with
// ST0 40h and ST1 = ST2 = 0, no sector found, where our drive's command
// times out. Both report the read error, the input's end answers A, and the
// program file is left as it was, not even the two fix-up bytes written.
TEST_F(QemuRun, EmptyDriveGivesNoRomImage) {
    const std::vector<uint8_t> program(16384, 0x00);
    const std::vector<uint8_t>& closed = program;
    std::string error;
    for (const fs::path& folder : {qemuFolder(), simFolder()}) {
        ASSERT_TRUE(fixture::dsk::writeFile((folder / "EMUL.EXE").string(), program, error)) << error;
    }
    Runs runs = runBoth(Program::Reader, {}, {}, "/R EMUL.EXE");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_ABORTED) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, EXIT_ABORTED) << runs.sim.errors;
    EXPECT_NE(runs.qemu.console.find(READ_ERROR), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
    EXPECT_TRUE(bytesOf(runs.qemuFolder / "EMUL.EXE") == closed);
    EXPECT_TRUE(bytesOf(runs.simFolder / "EMUL.EXE") == closed);
    showConversation(runs, "QEMU ends a command at once on an empty drive; ours never ends it");
}

// A sector number QEMU cannot hold (0 here): its WRITE DATA ends abnormally
// with ST1 = ST2 = 0 and stores nothing, which the layer takes for a sector
// not found. VDWRITE reports the write error at the first sector, the
// input's end answers A, and the image stays blank. The simulated drive
// formats and writes sector 0 as a real one does, so the conversations part
// there.
TEST_F(QemuRun, SectorNeverStoredIsAWriteError) {
    fixture::Layout numberedFromZero = K360;
    numberedFromZero.firstSector = 0;
    const std::vector<uint8_t> blank = rawimage::blank(geometryOf(K360), BLANK);
    putRaw(IMAGE, blank);
    putDisk(SOURCE_DISK, fixture::dsk::fromDiskette(fixture::makeDiskette(numberedFromZero)));
    Runs runs = runBoth(Program::Writer, {driveA(IMAGE), K40_DRIVE}, {driveA(SIM_IMAGE), K40_DRIVE},
                        "SOURCE");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_ABORTED) << runs.qemu.errors;
    EXPECT_NE(runs.qemu.console.find(WRITE_ERROR), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console.find(DONE), std::string::npos);
    EXPECT_TRUE(bytesOf(runs.qemuFolder / IMAGE) == blank);
    showConversation(runs, "QEMU cannot hold sector 0");
}

// ---- qemurun itself -----------------------------------------------------

// Its own errors: one line on standard error and exit code 2, the program
// not run, or stopped when the time limit runs out.
TEST_F(QemuRun, HarnessErrorsEndTheRunWithExitCode2) {
    putRaw(IMAGE, rawimage::build(K720, FILLER));
    putRaw("odd.img", std::vector<uint8_t>(1000, 0));
    const std::vector<std::vector<std::string>> refused = {
        {"--no-such-option"},
        {"--fault=A:1.0.1:crc"},
        {"--drive=A:odd.img"},
        {"--drive=A:missing.img"},
        {"--protect=A"},
        {"--time-limit=0"},
        {driveA(IMAGE), "--time-limit=1"},
    };
    for (const std::vector<std::string>& options : refused) {
        e2e::Invocation run = e2e::invocationOf(Program::Reader, options, "COPY");
        run.folder = qemuFolder().string();
        e2e::Outcome result = e2e::run(run, Build::Qemu);
        EXPECT_EQ(result.exitCode, 2) << e2e::commandLine(run, Build::Qemu);
        EXPECT_EQ(count(result.errors, "\n"), 1u) << e2e::commandLine(run, Build::Qemu) << ": " << result.errors;
    }
}

// ---- The shim's DOS calls ----------------------------------------------

// Create, write, seek, write over, close, open read-only, read, close, and
// a file that is not there: the probe's exit code names the first call that
// went wrong, and the file holds what was written where it was written.
TEST_F(QemuRun, FileCallsDoWhatDosDoes) {
    Runs runs = runBoth(Program::Reader, {}, {}, "PROBE.TXT", "", VD_QEMU_PROBE);
    EXPECT_EQ(runs.qemu.exitCode, 0) << "the first step that failed; " << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, 0) << runs.sim.errors;
    std::ifstream file(runs.qemuFolder / "PROBE.TXT", std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "0123ab6789");
}

// A key from a redirected input, echoed, up to the input's end (the prompt
// then answers Abort): the keys of the prompts in a failing read.
TEST_F(QemuRun, KeysComeFromRedirectedInputUpToItsEnd) {
    Runs runs = runBoth(Program::Reader, {}, {}, "COPY", "xR");
    EXPECT_EQ(runs.qemu.exitCode, EXIT_ABORTED) << runs.qemu.errors;
    EXPECT_EQ(runs.sim.exitCode, EXIT_ABORTED) << runs.sim.errors;
    // x is not an answer: the prompt again; R retries; the end of input aborts.
    EXPECT_NE(runs.qemu.console.find(PROMPT + "x\r\n" + PROMPT + "R\r\n"), std::string::npos) << shown(runs.qemu.console);
    EXPECT_EQ(count(runs.qemu.console, PROMPT), 3u) << shown(runs.qemu.console);
    EXPECT_EQ(runs.qemu.console, runs.sim.console);
}

// A console break while VDREAD reads: its INT 23h handler, called by the
// shim as DOS calls it, records the break, and the run ends as Abort does,
// with exit code 130 and a valid file. (Under QEMU no side is stored: its
// sectors are 512 bytes.)
TEST_F(QemuRun, ConsoleBreakEndsTheRead) {
    putRaw(IMAGE, rawimage::build(K720, FILLER));
    const fs::path copyPath = qemuFolder() / "COPY.DSK";
    e2e::Invocation run = e2e::invocationOf(Program::Reader, {driveA(IMAGE)}, "COPY");
    run.folder = qemuFolder().string();
    // Once a few sides are analysed, while many are still to come.
    run.breakWhen = [](const std::string& console) { return console.find("Analysing track 05") != std::string::npos; };
    e2e::Outcome result = e2e::run(run, Build::Qemu);
    ASSERT_EQ(result.exitCode, EXIT_CONSOLE_BREAK) << result.errors;
    EXPECT_EQ(result.console.find(DONE), std::string::npos);
    EXPECT_EQ(result.console.find("Analysing track 79"), std::string::npos) << "the break came after the last side";
    EXPECT_TRUE(bytesOf(copyPath) == std::vector<uint8_t>(fixture::dsk::TABLE_SIZE, 0xFF));
}

}  // namespace
